#!/bin/bash
# /RIPRISTINA by the Windows program under Wine: release 1, then release 2,
# then the undo puts the data folder, its shortcut folders and the desktop
# back byte for byte, with the old files kept as hard links; the undone
# package is held back and "/?" says so; a file edited after the run and a
# nested setup.exe are named in the box; on a FAT drive, copies are kept; a
# folder of kept runs that another user made, or that is open to all, is not
# used; a link to a folder where the list writes a file is neither replaced
# nor written through; runs killed at several points are undone exactly.
#
#   tests/wine/undo.sh SETUP_EXE INSPECT_EXE NUVRA_PACK [SCREENSHOT_DIR]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"
source "$HERE/../shared/undo_fixture.sh"

take_arguments --pack "$@"
require_commands python3 mkfs.vfat fusefat
UNDO_PACK=$PACK

# make_setup OUT BASE RELEASE: an installer that writes the release file
# BASE.txt beside itself.
make_setup() {
  local out=$1 base=$2 release=$3 dir
  dir=$(mktemp -d "$T/setup.XXXXXX")
  cat >"$dir/setup.c" <<C
#include <stdio.h>
#include <string.h>
#include <windows.h>
int main(void) {
  char path[MAX_PATH];
  FILE* f;
  GetModuleFileNameA(NULL, path, MAX_PATH);
  strcpy(strrchr(path, '\\\\') + 1, "$base.txt");
  f = fopen(path, "wb");
  fprintf(f, "$release\\r\\n");
  fclose(f);
  return 0;
}
C
  x86_64-w64-mingw32-gcc -s -o "$out" "$dir/setup.c"
}

# A data folder of its own for each scenario, and what the run is to meet.
start_world() {  # start_world NAME
  DATA=$(drive_c "$1")
  KEEP=$(drive_c ".$1-ripristino")
  DESKTOP=$HOME/Desktop
  rm -rf "${DESKTOP:?}"/*
  mkdir -p "$DATA"
  echo "old readme" >"$DATA/readme.txt"
  make_pe "$DATA/app.exe" 0.9.0.0
  echo "the user's shortcut" >"$DESKTOP/own.lnk"
  set_setting archivio "C:\\$1\\x.mdb"
  # The package an undo held back is the user's, beside the settings: each
  # world starts without one.
  unset_setting pacchettotrattenuto
  make_program_folder "program $1"
}
world_tree() { undo_tree "$DATA" "$DESKTOP"; }
# run_silent: one silent run; prints its exit code.
run_silent() {
  (cd "$APP" && start_program "$APP/setup_nuvra_zip.exe" /S)
  program_exit_code
}
# run_boxed ARGS...: one run whose boxes are answered; its exit code in
# CODE, the boxes in $T/boxes.
run_boxed() {
  (cd "$APP" && start_program "$APP/setup_nuvra_zip.exe" "$@")
  answer_boxes || fail "$*: a box stays"
  CODE=$(program_exit_code)
}
check_tree() {  # NAME EXPECTED
  local now
  now=$(world_tree)
  if [ "$now" = "$2" ]; then
    pass "$1"
  else
    fail "$1: the tree differs"
    diff <(echo "$2") <(echo "$now") | head -20
  fi
}

# summary_pattern RUN RELEASE: the box's line on the run undone, as an
# extended regular expression.
summary_pattern() {
  local package
  package=$(printf 'Nuvra_upd_%06d\\.nvup' "$2")
  echo "Annullata l'esecuzione $1 del [0-3][0-9]/[01][0-9]/20[0-9]{2} alle [0-2][0-9]:[0-5][0-9], pacchetto $package: ([0-9]+ file riportati com'erano|1 file riportato com'era|nessun file riportato com'era), ([0-9]+ file eliminati|1 file eliminato|nessun file eliminato)\\. Il pacchetto $package resta trattenuto finché non arriva un pacchetto con nome maggiore"
}

scenario_release_undone() {
  start_world nuvra
  undo_release "$T" "$APP" 1
  expect_eq "release 1: exit code" "$(run_silent)" 0
  local after1 inode
  after1=$(world_tree)
  undo_release "$T" "$APP" 2
  inode=$(stat -c %i "$DATA/app.exe")
  expect_eq "release 2: exit code" "$(run_silent)" 0
  expect_true "release 2 replaced app.exe" cmp -s "$T/release2/app.exe" "$DATA/app.exe"
  expect_eq "release 2 extracted its nested archive" "$(cat "$DATA/sub2/deep/new.dat" 2>&1)" deep
  expect_true "release 2 made its desktop shortcut" test -f "$DESKTOP/Extra.lnk"
  expect_true "the old app.exe is kept as a hard link" \
    test -n "$(find "$KEEP" -inum "$inode" 2>/dev/null)"

  run_boxed /RIPRISTINA
  expect_eq "/RIPRISTINA: exit code" "$CODE" 0
  expect_true "/RIPRISTINA: its box names the run, its package and the hold-back" grep -qxE \
    "\|Ripristino concluso<CR><LF>$(summary_pattern 00000002 2)" "$T/boxes"
  check_tree "/RIPRISTINA: the data folder and the desktop as after release 1" "$after1"

  run_boxed "/?"
  expect_eq "/?: exit code" "$CODE" 0
  expect_true "/?: the held package is shown" grep -qF \
    '<CR><LF>pacchetto trattenuto dopo un ripristino: Nuvra_upd_000002.nvup (si installa solo un pacchetto con nome maggiore)' \
    "$T/boxes"

  rm -f "$APP"/sciolto*.txt "$APP/shortcut_list.txt"
  expect_eq "a run while the package is held back: exit code" "$(run_silent)" 0
  check_tree "a run while the package is held back installs nothing" "$after1"
  undo_release "$T" "$APP" 3
  rm -f "$APP"/sciolto*.txt "$APP/shortcut_list.txt"
  expect_eq "a greater package: exit code" "$(run_silent)" 0
  expect_true "a greater package is installed" cmp -s "$T/release3/app.exe" "$DATA/app.exe"
}

scenario_left_alone() {
  start_world altro
  undo_release "$T" "$APP" 1
  expect_eq "release 1: exit code" "$(run_silent)" 0
  undo_release "$T" "$APP" 2 setup
  expect_eq "release 2: exit code" "$(run_silent)" 0
  expect_eq "the nested setup.exe ran" "$(cat "$DATA/tools.txt" 2>&1)" $'2\r'
  echo "edited by the user" >"$DATA/readme.txt"
  run_boxed /RIPRISTINA
  expect_eq "/RIPRISTINA: exit code" "$CODE" 0
  expect_eq "/RIPRISTINA: its box names what stays" "$(sed -E "s#<CR><LF>$(summary_pattern 00000002 2)<CR><LF>#<CR><LF>#" "$T/boxes")" \
    "|Ripristino concluso<CR><LF>lasciato com'è, cambiato dopo l'aggiornamento: \"C:\\altro\\readme.txt\"<CR><LF>non annullabile: quanto ha fatto setup.exe dell'archivio \"tools_xx2.zip\" (rilascio 2)"
  expect_eq "the edited file stays" "$(cat "$DATA/readme.txt")" "edited by the user"
  expect_true "the rest is undone" cmp -s "$T/release1/app.exe" "$DATA/app.exe"
}

# Drive F: on a FAT volume, which has no hard links: the old files are kept
# as copies, and the undo works as well.
scenario_fat_drive() {
  local fat=$T/fat
  mkdir -p "$fat"
  if ! { truncate -s 64M "$T/fat.img" && mkfs.vfat "$T/fat.img" >/dev/null &&
    { mount -o loop,quiet "$T/fat.img" "$fat" 2>/dev/null ||
      fusefat -o rw+ "$T/fat.img" "$fat" >/dev/null 2>&1; } &&
    grep -q " $fat .*fat" /proc/mounts; }; then
    part_not_run "a FAT volume (needs root's right to mount a loop device, or FUSE)"
    return
  fi
  ln -sfn "$fat" "$WINEPREFIX/dosdevices/f:"
  DATA=$fat/nuvra
  KEEP=$fat/.nuvra-ripristino
  DESKTOP=$HOME/Desktop
  rm -rf "${DESKTOP:?}"/*
  mkdir -p "$DATA"
  echo "old readme" >"$DATA/readme.txt"
  make_pe "$DATA/app.exe" 0.9.0.0
  set_setting archivio 'F:\nuvra\x.mdb'
  unset_setting pacchettotrattenuto
  make_program_folder "program fat"
  undo_release "$T" "$APP" 1
  expect_eq "FAT: release 1: exit code" "$(run_silent)" 0
  local after1 kept=""
  after1=$(world_tree)
  undo_release "$T" "$APP" 2
  expect_eq "FAT: release 2: exit code" "$(run_silent)" 0
  expect_true "FAT: release 2 replaced app.exe" cmp -s "$T/release2/app.exe" "$DATA/app.exe"
  for f in "$KEEP"/*/copie/*; do cmp -s "$T/release1/app.exe" "$f" && kept=$f; done
  expect_true "FAT: the old app.exe is kept as a copy" test -n "$kept"
  run_boxed /RIPRISTINA
  expect_eq "FAT: /RIPRISTINA: exit code" "$CODE" 0
  expect_true "FAT: /RIPRISTINA: its box" grep -qxE \
    "\|Ripristino concluso<CR><LF>$(summary_pattern 00000002 2)" "$T/boxes"
  check_tree "FAT: /RIPRISTINA: as after release 1" "$after1"
  "$WINESERVER" -w
  umount "$fat" 2>/dev/null || fusermount -u "$fat"
}

# The folder of kept runs made by another user before the first run, or
# opened to every user: not used. The update goes ahead, the box says why,
# nothing is written there; and the undo carries out nothing from such a
# folder. The other user is nobody; what the Windows program sees of it is
# Wine's view of the owner and the mode.
scenario_another_users_folder() {
  local how after2 listing
  for how in nobodys opened; do
    start_world "altrui$how"
    mkdir "$KEEP"
    chmod 777 "$KEEP"
    [ "$how" = nobodys ] && chown nobody:nogroup "$KEEP"
    undo_release "$T" "$APP" 1
    run_boxed
    expect_eq "$how: exit code" "$CODE" 2
    expect_true "$how: the box says why" grep -qF \
      "giornale per il ripristino \"C:\\.altrui$how-ripristino\": " "$T/boxes"
    expect_true "$how: release 1 installed all the same" cmp -s "$T/release1/app.exe" "$DATA/app.exe"
    expect_eq "$how: nothing written in the folder" "$(ls -A "$KEEP")" ""
  done
  # Runs kept in the user's own folder, which is then opened to everyone.
  start_world altruiundo
  undo_release "$T" "$APP" 1
  expect_eq "kept: release 1: exit code" "$(run_silent)" 0
  undo_release "$T" "$APP" 2
  expect_eq "kept: release 2: exit code" "$(run_silent)" 0
  after2=$(world_tree)
  chmod 777 "$KEEP"
  listing=$(find "$KEEP" | sort)
  run_boxed /RIPRISTINA
  expect_eq "opened: /RIPRISTINA: exit code" "$CODE" 2
  expect_true "opened: /RIPRISTINA: the box says why" grep -qF \
    "ripristino \"C:\\.altruiundo-ripristino\": " "$T/boxes"
  check_tree "opened: /RIPRISTINA changes nothing" "$after2"
  expect_eq "opened: the kept runs stay" "$(find "$KEEP" | sort)" "$listing"
}

# Lines added to the journal of the last run that reach beyond where a run
# writes, or that cannot be read: the undo stops before it changes anything,
# exit 2, the box names the journal, and both runs stay kept. Then a file the
# run created and the user replaced by a folder: left, and named.
scenario_forged_journal() {
  start_world forgiato
  echo "unrelated" >"$(drive_c victim.txt)"
  echo "secret of another folder" >"$(drive_c secret.txt)"
  undo_release "$T" "$APP" 1
  expect_eq "forged: release 1: exit code" "$(run_silent)" 0
  undo_release "$T" "$APP" 2
  expect_eq "forged: release 2: exit code" "$(run_silent)" 0
  local after2 journal listing line victim_sha
  after2=$(world_tree)
  journal=$KEEP/00000002/giornale.txt
  cp "$journal" "$T/journal.saved"
  listing=$(find "$KEEP" | sort)
  victim_sha=$(sha256sum "$(drive_c victim.txt)" | cut -d' ' -f1)
  local lines=(
    'rimosso	C:\planted_on_c.txt	000001'
    'rimosso	C:\forgiato\..\planted_on_c.txt	000001'
    "file	$victim_sha	C:\\victim.txt	"
    'rimosso	C:\forgiato\stolen.txt	..\..\..\secret.txt'
    'rimosso	C:\forgiato\NUL	000001'
    'cartella	C:\forgiato\50%'
  )
  for line in "${lines[@]}"; do
    cp "$T/journal.saved" "$journal"
    printf '%s\n' "$line" >>"$journal"
    run_boxed /RIPRISTINA
    expect_eq "forged '$line': exit code" "$CODE" 2
    expect_true "forged '$line': the box names the journal" grep -qF \
      'lettura giornale "C:\.forgiato-ripristino\00000002\giornale.txt": riga ' "$T/boxes"
    check_tree "forged '$line': nothing changed" "$after2"
    expect_true "forged '$line': nothing planted" test ! -e "$(drive_c planted_on_c.txt)"
    expect_eq "forged '$line': the unrelated file stays" "$(cat "$(drive_c victim.txt)")" unrelated
    expect_eq "forged '$line': the kept runs stay" "$(find "$KEEP" | sort)" "$listing"
  done
  cp "$T/journal.saved" "$journal"
  rm "$DATA/new.txt"
  mkdir "$DATA/new.txt"
  run_boxed /RIPRISTINA
  expect_eq "replaced by a folder: exit code" "$CODE" 0
  expect_true "replaced by a folder: the box names it" grep -qF \
    "lasciato com'è, sostituito da una cartella dopo l'aggiornamento: \"C:\forgiato\new.txt\"" \
    "$T/boxes"
  expect_true "replaced by a folder: it stays" test -d "$DATA/new.txt"
  expect_true "replaced by a folder: the rest is undone" cmp -s "$T/release1/app.exe" "$DATA/app.exe"
}

# A data file made read-only (Wine's read-only attribute) is refused by the
# runs and kept as a copy, never as a link that shares its attribute; a
# file a run does not replace is not kept at all: its journal says so, and
# the undo's box says nothing of it. The kept runs dropped as later runs
# come, or undone, leave it read-only, and no later package writes over it.
scenario_read_only_kept() {
  start_world solalettura
  undo_release "$T" "$APP" 1
  expect_eq "read-only: release 1: exit code" "$(run_silent)" 0
  chmod a-w "$DATA/readme.txt"
  local n run f
  for n in 2 3 4 5; do
    undo_release "$T" "$APP" "$n"
    expect_eq "read-only: release $n refuses the read-only file: exit code" "$(run_silent)" 2
    expect_eq "read-only: release $n: no kept file shares its data" \
      "$(find "$KEEP" -samefile "$DATA/readme.txt" | wc -l)" 0
    run=$(ls "$KEEP" | tail -n 1)
    expect_true "read-only: release $n: its journal says readme.txt was not replaced" grep -qE \
      '^non-eseguito	C:\\solalettura\\readme\.txt	[0-9]+$' "$KEEP/$run/giornale.txt"
    for f in "$KEEP/$run/copie"/*; do
      if cmp -s "$f" "$T/release1/readme.txt"; then
        fail "read-only: release $n keeps readme.txt as $f"
      fi
    done
  done
  expect_eq "read-only: the oldest runs dropped" "$(ls "$KEEP")" $'00000003\n00000004\n00000005'
  run_boxed /RIPRISTINA
  expect_eq "read-only: /RIPRISTINA: exit code" "$CODE" 0
  expect_true "read-only: /RIPRISTINA ends" grep -qF '|Ripristino concluso' "$T/boxes"
  expect_true "read-only: the box says nothing of readme.txt" test -z "$(grep -F readme.txt "$T/boxes")"
  expect_true "read-only: still read-only after the drops and the undo" \
    test -z "$(find "$DATA/readme.txt" -perm /222)"
  undo_release "$T" "$APP" 6
  expect_eq "read-only: a greater package: exit code" "$(run_silent)" 2
  expect_true "read-only: the greater package did not write over it" \
    cmp -s "$T/release1/readme.txt" "$DATA/readme.txt"
}

# A file made read-only after the run is not put back: the undo names it,
# fails and keeps the run; writable again, the next /RIPRISTINA ends it.
scenario_read_only_restore() {
  start_world ripresa
  undo_release "$T" "$APP" 1
  expect_eq "pick-up: release 1: exit code" "$(run_silent)" 0
  local after1
  after1=$(world_tree)
  undo_release "$T" "$APP" 2
  expect_eq "pick-up: release 2: exit code" "$(run_silent)" 0
  chmod a-w "$DATA/app.exe"
  run_boxed /RIPRISTINA
  expect_eq "pick-up: /RIPRISTINA: exit code" "$CODE" 2
  expect_true "pick-up: the box names the file" grep -qF 'ripristino "C:\ripresa\app.exe": ' "$T/boxes"
  expect_true "pick-up: the box says the run stays" grep -qF \
    "Ripristino non concluso: l'esecuzione resta conservata" "$T/boxes"
  expect_true "pick-up: app.exe as the run left it" cmp -s "$T/release2/app.exe" "$DATA/app.exe"
  expect_eq "pick-up: the run stays kept" "$(ls "$KEEP")" $'00000001\n00000002'
  chmod u+w "$DATA/app.exe"
  run_boxed /RIPRISTINA
  expect_eq "pick-up: /RIPRISTINA again: exit code" "$CODE" 0
  expect_true "pick-up: the box counts the one file put back" grep -qE \
    "<CR><LF>Annullata l'esecuzione 00000002 .*: 1 file riportato com'era, nessun file eliminato\\." "$T/boxes"
  check_tree "pick-up: as after release 1" "$after1"
  expect_eq "pick-up: then the run goes" "$(ls "$KEEP")" "00000001"
}

# A link to a folder where the list writes a file (a Unix link to a folder,
# which Wine shows as a folder holding a reparse point, as Windows shows a
# junction): the run neither replaces it nor writes through it, names it and
# exits 2; the link stays, and the undo leaves it as it is.
scenario_folder_link() {
  start_world collegata
  undo_release "$T" "$APP" 1
  expect_eq "folder link: release 1: exit code" "$(run_silent)" 0
  local outside=$T/outside-folder after1
  mkdir -p "$outside"
  rm "$DATA/readme.txt"
  ln -s "$outside" "$DATA/readme.txt"
  after1=$(world_tree)
  undo_release "$T" "$APP" 2
  (cd "$APP" && start_program "$APP/setup_nuvra_zip.exe" /S "/LOG=$T/link.log")
  expect_eq "folder link: release 2: exit code" "$(program_exit_code)" 2
  expect_true "folder link: the log says why it stays" grep -qF \
    "copia di sicurezza \"C:\\collegata\\readme.txt\": è un collegamento a una cartella, che resta com'è" \
    "$T/link.log"
  expect_eq "folder link: nothing written through it" "$(ls -A "$outside")" ""
  expect_eq "folder link: still the same link" "$(readlink "$DATA/readme.txt")" "$outside"
  expect_true "folder link: the rest installed" cmp -s "$T/release2/app.exe" "$DATA/app.exe"
  run_boxed /RIPRISTINA /S
  expect_eq "folder link: /RIPRISTINA: exit code" "$CODE" 0
  check_tree "folder link: /RIPRISTINA: as after release 1, the link with it" "$after1"
  expect_eq "folder link: the link stays after the undo" "$(readlink "$DATA/readme.txt")" "$outside"
}

# big_release N: a package of BIG_FILES files of 16 KiB each, "NNN.dat"
# holding N; its files stay in $T/bigN.
BIG_FILES=200
big_release() {
  local n=$1 name dir pass
  name=$(printf 'Nuvra_upd_%06d.nvup' "$n")
  dir=$T/big$n
  rm -rf "$dir"
  mkdir -p "$dir"
  python3 - "$dir" "$n" "$BIG_FILES" <<'PY'
import os, sys
folder, release, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(os.path.join(folder, "nuvraagglist.txt"), "wb") as lst:
    for i in range(count):
        name = "%03d.dat" % i
        lst.write(name.encode() + b"\r\n")
        line = ("release %s, file %d\n" % (release, i)).encode()
        with open(os.path.join(folder, name), "wb") as f:
            f.write((line * (16384 // len(line) + 1))[:16384])
PY
  pass=$("$UNDO_PACK" password "$name")
  rm -f "$APP"/Nuvra_upd_*.nvup
  (cd "$dir" && zip -q -r -P "$pass" "$APP/$name" .)
}

# whole_files: each file of the data folder that a big release holds holds
# the whole of one release's version of it; prints the others.
whole_files() {
  python3 - "$DATA" "$T/big1" "$T/big2" <<'PY'
import os, sys
data, old, new = sys.argv[1:]
for name in sorted(os.listdir(data)):
    if not os.path.isfile(os.path.join(data, name)):
        continue
    with open(os.path.join(data, name), "rb") as f:
        held = f.read()
    versions = []
    for release in (old, new):
        try:
            with open(os.path.join(release, name), "rb") as f:
                versions.append(f.read())
        except FileNotFoundError:
            pass
    if versions and held not in versions:
        print(name)
PY
}

# kill_after PID JOURNAL RECORDS REPLACED: kills the program PID (SIGKILL,
# as a power cut ends it) once its journal holds RECORDS records and it has
# put REPLACED files of the data folder in place (files whose identity
# changed since the call); prints what it had done then, or "ended" when it
# ended first.
kill_after() {
  python3 - "$@" "$DATA" "$WAIT_LIMIT" <<'PY'
import os, signal, sys, time
pid, journal, records, replaced, data, limit = sys.argv[1:]
pid, records, replaced = int(pid), int(records), int(replaced)
def identities():
    found = {}
    for entry in os.scandir(data):
        if entry.name.endswith(".dat"):
            found[entry.name] = entry.inode()
    return found
first = identities()
end = time.monotonic() + float(limit)
while time.monotonic() < end:
    try:
        with open("/proc/%d/stat" % pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                break
    except FileNotFoundError:
        break
    try:
        with open(journal, "rb") as f:
            held = f.read().count(b"\n")
    except OSError:
        held = 0
    done = 0
    if held >= records:
        done = sum(1 for name, inode in identities().items() if first.get(name) != inode)
    if held >= records and done >= replaced:
        os.kill(pid, signal.SIGKILL)
        print("%d records, %d files replaced" % (held, done))
        sys.exit(0)
    time.sleep(0.002)
print("ended")
PY
}

# The shipped program killed at several points of a run of a list of a few
# hundred lines: as it writes its journal, then after its first, a quarter,
# half and three quarters of its files: no file is left torn, and
# /RIPRISTINA puts every file back as it was before the run. Release 1 is
# installed without keeping, so that the killed run is the only one kept.
scenario_killed_runs() {
  start_world uccisa
  set_setting esecuzioniconservate 0
  big_release 1
  expect_eq "killed runs: release 1: exit code" "$(run_silent)" 0
  set_setting esecuzioniconservate 3
  big_release 2
  local snapshot=$T/uccisa.snapshot before journal=$KEEP/00000001/giornale.txt
  rm -rf "$snapshot"
  cp -a "$DATA" "$snapshot"
  before=$(world_tree)
  local point records replaced reached code pid killed=0 k=0
  for point in "1 0" "2 1" "2 $((BIG_FILES / 4))" "2 $((BIG_FILES / 2))" "2 $((BIG_FILES * 3 / 4))"; do
    read -r records replaced <<<"$point"
    k=$((k + 1))
    rm -rf "$DATA" "$KEEP"
    cp -a "$snapshot" "$DATA"
    unset_setting pacchettotrattenuto
    (cd "$APP" && exec "$WINE" "$APP/setup_nuvra_zip.exe" /S) </dev/null >/dev/null 2>&1 &
    pid=$!
    reached=$(kill_after "$pid" "$journal" "$records" "$replaced")
    wait "$pid" 2>/dev/null
    code=$?
    echo "kill $k: $reached, exit code $code"
    [ "$code" -eq 137 ] && killed=$((killed + 1))
    expect_eq "killed runs: kill $k: no file torn" "$(whole_files)" ""
    run_boxed /RIPRISTINA /S
    expect_eq "killed runs: kill $k: /RIPRISTINA: exit code" "$CODE" 0
    check_tree "killed runs: kill $k: /RIPRISTINA puts every file back" "$before"
  done
  echo "runs killed before their end: $killed of $k"
  expect_true "killed runs: most runs were killed before their end" test "$killed" -gt $((k / 2))
}

run_scenarios --one-prefix "undo" scenario_release_undone scenario_left_alone scenario_fat_drive \
  scenario_another_users_folder scenario_forged_journal scenario_read_only_kept \
  scenario_read_only_restore scenario_folder_link scenario_killed_runs
