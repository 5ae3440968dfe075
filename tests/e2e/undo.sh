#!/bin/bash
# Undoing a run with /RIPRISTINA: release 1, then release 2, then the undo
# puts the data folder, its shortcut folders and the desktop back byte for
# byte; the undone package is held back; files changed since the run stay and
# are named; runs killed anywhere are undone exactly; a volume without hard
# links keeps copies; the number of runs kept follows the setting.
. "$(dirname "$0")/lib.sh"

require_commands strace python3 mkfs.vfat fusefat gcc
. "$(dirname "$0")/../shared/undo_fixture.sh"
UNDO_PACK=$PACK_BIN

KEEP=$C/.nuvra-ripristino
DESKTOP=$HOME/Desktop
KILLS=${NUVRA_UNDO_KILLS:-24}

world_tree() { undo_tree "$DATA" "$DESKTOP"; }
package() { undo_release "$WORLD" "$PROG" "$@"; }
# kept_as LOG PATH HOW: the log says PATH was kept as HOW.
kept_as() {
  grep -F "ripristino: \"$2\" conservato in \"C:\.nuvra-ripristino\\" "$1" | grep -qF " come $3"
}
# wait_removals: waits for the removals of dropped runs that go on after
# their run ended; each holds a lock on the folder it removes until it is done.
wait_removals() {
  local going
  for going in "$KEEP"/*.in-eliminazione; do
    { exec 9< "$going" && flock 9; } 2> /dev/null
    exec 9<&-
  done
  return 0
}
kept_runs() {
  wait_removals
  (cd "$KEEP" 2>/dev/null && find . -mindepth 1 -maxdepth 1 -type d -printf '%P\n' | sort | tr '\n' ' ')
}
# kept_in RUN FILE: a file of RUN's kept ones holds what FILE holds.
kept_in() {
  local f
  for f in "$KEEP/$1"/copie/*; do cmp -s "$2" "$f" && return 0; done
  return 1
}

# check_tree NAME EXPECTED: the world's tree is EXPECTED; shows the difference.
check_tree() {
  local now
  now=$(world_tree)
  if [ "$now" = "$2" ]; then
    pass
  else
    fail "$1: the tree differs"
    diff <(echo "$2") <(echo "$now") | head -20
  fi
}

set_keep() {  # set_keep N: the setting esecuzioniconservate
  sed -i '/^esecuzioniconservate=/d' "$XDG_CONFIG_HOME/Nuvra/settings.ini"
  echo "esecuzioniconservate=$1" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
}

# fresh_world: the data folder before release 1, and the desktop.
fresh_world() {
  new_world 'C:\nuvra\x.mdb'
  populate_world
}
populate_world() {
  mkdir -p "$DATA" "$DESKTOP"
  echo "old readme" > "$DATA/readme.txt"
  make_pe "$DATA/app.exe" 0.9.0.0
  echo "the user's own" > "$DATA/own.txt"
  # An old installer, which a run deletes before it installs a nested archive.
  echo "old installer" > "$DATA/setup.exe"
  echo "the user's shortcut" > "$DESKTOP/own.lnk"
}

# --- Release 1, release 2, undo, undo again ------------------------------------
fresh_world
before1=$(world_tree)
package 1
run_program /S
check_rc 0 "release 1"
check_absent "$DATA/setup.exe"
echo "installer left after release 1" > "$DATA/setup.exe"
after1=$(world_tree)
check "release 1 changed the data folder" test "$before1" != "$after1"

package 2
app_inode=$(stat -c %i "$DATA/app.exe")
run_program /S "/LOG=$WORLD/run2.log"
check_rc 0 "release 2"
check "release 2 replaced app.exe" cmp -s "$WORLD/release2/app.exe" "$DATA/app.exe"
check_equal "release 2 extracted its nested archive" "$(cat "$DATA/sub2/deep/new.dat" 2>&1)" deep
check_exists "$DATA/Strumenti/Extra/readme.txt.lnk"
check_exists "$DESKTOP/Extra.lnk"
check_equal "two runs kept" "$(kept_runs)" "00000001 00000002 "
# The old app.exe is kept as a link to its data: no second copy of it.
check "the old app.exe is kept as a hard link" \
  test -n "$(find "$KEEP/00000002/copie" -inum "$app_inode")"
check "the log says so" kept_as "$WORLD/run2.log" 'C:\nuvra\app.exe' "collegamento fisico"
check "the journal is hidden beside the data folder" test -f "$KEEP/00000002/giornale.txt"

# Another run going on: the undo waits for nothing and does nothing.
flock "$XDG_RUNTIME_DIR/setup_nuvra_zip.lock" sh -c "\"$PROG/setup_nuvra_zip\" /RIPRISTINA > \"$OUT\" 2>&1"
rc=$?
check_rc 4 "/RIPRISTINA while another run holds the lock"
check_out '| Un aggiornamento è già in corso'
check_equal "/RIPRISTINA while another run holds the lock: two runs still kept" "$(kept_runs)" \
  "00000001 00000002 "

run_program /RIPRISTINA "/LOG=$WORLD/undo.log"
check_rc 0 "/RIPRISTINA"
check_out '| Ripristino concluso'
check_equal "/RIPRISTINA: one box" "$(boxes)" 1
check_tree "/RIPRISTINA after release 2" "$after1"
check_equal "the undone run is no longer kept" "$(kept_runs)" "00000001 "
check "the log says the package is held back" \
  grep -qF 'ripristino: pacchetto "Nuvra_upd_000002.nvup" trattenuto' "$WORLD/undo.log"
check "the package held back is in the user's own state" \
  grep -qx 'pacchettotrattenuto=Nuvra_upd_000002.nvup' "$HOME/.local/state/Nuvra/stato.ini"
check_absent "$KEEP/trattenuto.txt"

run_program "/?"
check_out '| pacchetto trattenuto dopo un ripristino: Nuvra_upd_000002.nvup (si installa solo un pacchetto con nome maggiore)'

# The installer put there after release 1 is not release 1's: gone, the
# undo brings back the one release 1 deleted.
rm "$DATA/setup.exe"
run_program /RIPRISTINA /S
check_rc 0 "second /RIPRISTINA"
check_equal "second /RIPRISTINA: no box with /S" "$(boxes)" 0
check_tree "second /RIPRISTINA undoes release 1" "$before1"
check_absent "$KEEP/00000001"

run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA with nothing kept"
check_out '| Nessun aggiornamento da annullare'
check_tree "/RIPRISTINA with nothing kept changes nothing" "$before1"

# Neither package comes back, nor anything but the loose file and the
# shortcuts, which are no package's.
rm -f "$PROG"/sciolto*.txt "$PROG/shortcut_list.txt"
run_program /S "/LOG=$WORLD/held.log"
check_rc 0 "a run while the package is held back"
check_tree "a run while the package is held back installs nothing" "$before1"
check "the log says why" grep -qF 'pacchetto "Nuvra_upd_000002.nvup" trattenuto: un ripristino ha annullato "Nuvra_upd_000002.nvup"' "$WORLD/held.log"
package 3
rm -f "$PROG"/sciolto*.txt "$PROG/shortcut_list.txt"
run_program /S
check_rc 0 "a greater package"
check "a greater package is installed" cmp -s "$WORLD/release3/app.exe" "$DATA/app.exe"

# --- Files changed after the run, and a nested setup.exe ----------------------
fresh_world
package 1
run_program /S
package 2 setup
run_program /S
check_equal "the nested setup.exe ran" "$(cat "$DATA/tools.txt" 2>&1)" $'2\r'
echo "edited by the user" > "$DATA/readme.txt"
echo "edited by the user" > "$DATA/new.txt"
echo "edited by the user" > "$DATA/sub2/deep/new.dat"
run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA with edited files"
for f in readme.txt new.txt 'sub2\deep\new.dat'; do
  check_out "| lasciato com'è, cambiato dopo l'aggiornamento: \"C:\\nuvra\\$f\""
done
check_out "| non annullabile: quanto ha fatto setup.exe dell'archivio \"tools_xx2.zip\" (rilascio 2)"
check_equal "the edited files stay" "$(cat "$DATA/readme.txt" "$DATA/new.txt" 2>&1)" \
  "edited by the user
edited by the user"
check "the rest is undone: app.exe of release 1" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"
check_equal "the rest is undone: lib.dll of release 1" "$(cat "$DATA/lib.dll" 2>&1)" "library 1"
check_absent "$DESKTOP/Extra.lnk"
check "the folder holding an edited file stays" test -d "$DATA/sub2/deep"

# A file the undo cannot put back is a failure, listed before the end; the
# run stays kept, and the next /RIPRISTINA goes on from there.
fresh_world
package 1
run_program /S
after1=$(world_tree)
package 2
run_program /S
chattr +i "$DATA/new.txt"
run_program /RIPRISTINA
chattr -i "$DATA/new.txt"
check_rc 2 "/RIPRISTINA with a file that cannot be removed"
check_out '| eliminazione "C:\nuvra\new.txt": Operation not permitted'
check_out "| Ripristino non concluso: l'esecuzione resta conservata, un nuovo ripristino riprende da dove si è fermato"
check_no_out 'Ripristino concluso'
check "the rest is undone" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"
check_equal "a run not wholly undone stays kept" "$(kept_runs)" "00000001 00000002 "
run_program /RIPRISTINA "/LOG=$WORLD/again.log"
check_rc 0 "/RIPRISTINA again, the file removable"
check_out '| Ripristino concluso'
check "the box says which run was undone, and that the package stays held back" grep -qxE \
  "\| Annullata l'esecuzione 00000002 del [0-3][0-9]/[01][0-9]/20[0-9]{2} alle [0-2][0-9]:[0-5][0-9], pacchetto Nuvra_upd_000002\.nvup: nessun file riportato com'era, 1 file eliminato\. Il pacchetto Nuvra_upd_000002\.nvup resta trattenuto finché non arriva un pacchetto con nome maggiore" "$OUT"
check_no_out "cambiato dopo l'aggiornamento"
check_tree "/RIPRISTINA again ends the undo" "$after1"
check_equal "the run wholly undone goes" "$(kept_runs)" "00000001 "

# Files made read-only after the run, as the user may: not put back, named,
# the run kept; made writable again, the next /RIPRISTINA ends the undo.
fresh_world
package 1
run_program /S
after1=$(world_tree)
package 2
run_program /S
chmod 444 "$DATA/readme.txt" "$DATA/app.exe"
run_program /RIPRISTINA
check_rc 2 "/RIPRISTINA with read-only files"
for f in readme.txt app.exe; do
  check_out "| ripristino \"C:\\nuvra\\$f\": Permission denied"
done
check_no_out 'Ripristino concluso'
check "the read-only file stays as the run left it" cmp -s "$WORLD/release2/app.exe" "$DATA/app.exe"
check_equal "the run with read-only files stays kept" "$(kept_runs)" "00000001 00000002 "
chmod 644 "$DATA/readme.txt" "$DATA/app.exe"
run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA once the files are writable"
check "the box counts what went back" grep -qE \
  "^\| Annullata l'esecuzione 00000002 .*: 2 file riportati com'erano, nessun file eliminato\." "$OUT"
check_tree "the undo goes on where it stopped" "$after1"
check_equal "then the run goes" "$(kept_runs)" "00000001 "

# A file the run refuses to replace (read-only) shares nothing with a kept
# file: it is kept as a copy, never as a link to its data.
fresh_world
package 1
run_program /S
chmod 444 "$DATA/readme.txt"
package 2
run_program /S "/LOG=$WORLD/ro.log"
check_rc 2 "a run with a read-only target"
check "the read-only file is kept as a copy" kept_as "$WORLD/ro.log" 'C:\nuvra\readme.txt' copia
check_equal "no kept file shares the read-only file's data" \
  "$(find "$KEEP" -samefile "$DATA/readme.txt" | wc -l)" 0

# --- A file the run does not replace is not kept --------------------------------
# Each shape stops release 2 from replacing readme.txt: the run keeps nothing
# of it, its journal says the change was not made, and the undo puts the
# rest back and says nothing of readme.txt.
# spoil_readme SHAPE / mend_readme SHAPE: the shape, and the file as it was.
spoil_readme() {
  case $1 in
    read-only) chmod 444 "$DATA/readme.txt" ;;
    immutable) chattr +i "$DATA/readme.txt" ;;
    folder) rm "$DATA/readme.txt" && mkdir "$DATA/readme.txt" && echo inside > "$DATA/readme.txt/a" ;;
  esac
}
mend_readme() {
  case $1 in
    read-only) chmod 644 "$DATA/readme.txt" ;;
    immutable) chattr -i "$DATA/readme.txt" ;;
  esac
}
for shape in read-only immutable folder; do
  fresh_world
  package 1
  run_program /S
  spoil_readme "$shape"
  after1=$(world_tree)
  package 2
  run_program /S "/LOG=$WORLD/$shape.log"
  check_rc 2 "$shape readme.txt: release 2"
  check "$shape readme.txt: release 2 names the failure" \
    grep -qF '"C:\nuvra\readme.txt"' "$WORLD/$shape.log"
  check "$shape readme.txt: the rest of release 2 is installed" \
    cmp -s "$WORLD/release2/app.exe" "$DATA/app.exe"
  check "$shape readme.txt: the journal says it was not replaced" \
    grep -qE '^non-eseguito	C:\\nuvra\\readme\.txt	[0-9]*$' "$KEEP/00000002/giornale.txt"
  check_equal "$shape readme.txt: nothing of it kept" \
    "$(for f in "$KEEP/00000002/copie"/*; do cmp -s "$f" "$WORLD/release1/readme.txt" && echo "$f"; done)" ""
  if [ "$shape" != folder ]; then
    check_equal "$shape readme.txt: no kept file shares its data" \
      "$(find "$KEEP" -samefile "$DATA/readme.txt" | wc -l)" 0
  fi
  run_program /RIPRISTINA "/LOG=$WORLD/$shape-undo.log"
  check_rc 0 "$shape readme.txt: /RIPRISTINA"
  check_out '| Ripristino concluso'
  check_no_out 'readme.txt'
  check "$shape readme.txt: the undo's log says nothing of it" \
    test -z "$(grep -F 'nuvra\readme.txt' "$WORLD/$shape-undo.log")"
  check_tree "$shape readme.txt: /RIPRISTINA" "$after1"
  check_equal "$shape readme.txt: the run goes" "$(kept_runs)" "00000001 "
  mend_readme "$shape"
done

# A file the run cannot delete (the old setup.exe, made immutable) is not
# kept either: the journal says the removal was not made, and the undo says
# nothing of it.
fresh_world
chattr +i "$DATA/setup.exe"
before_rm=$(world_tree)
package 1
run_program /S "/LOG=$WORLD/rm.log"
check_rc 2 "an old setup.exe that cannot be deleted"
check "the log names the removal that failed" grep -qF 'eliminazione "C:\nuvra\setup.exe": Operation not permitted' "$WORLD/rm.log"
check "the journal says setup.exe was not deleted" \
  grep -qE '^non-eseguito	C:\\nuvra\\setup\.exe	[0-9]+$' "$KEEP/00000001/giornale.txt"
check_equal "nothing of setup.exe kept" \
  "$(for f in "$KEEP/00000001/copie"/*; do cmp -s "$f" "$DATA/setup.exe" && echo "$f"; done)" ""
run_program /RIPRISTINA "/LOG=$WORLD/rm-undo.log"
check_rc 0 "/RIPRISTINA after a removal that failed"
check_out '| Ripristino concluso'
check "the undo says nothing of setup.exe" test -z "$(grep -F 'setup.exe' "$OUT" "$WORLD/rm-undo.log")"
check_tree "/RIPRISTINA after a removal that failed" "$before_rm"
chattr -i "$DATA/setup.exe"

# A full volume: the data folder and the kept runs on a tmpfs with room for
# the journal and the update list, not for the new big.txt. Its old file was
# kept as a link (no room needed), and goes again once the copy fails.
new_world 'C:\nuvra\x.mdb'
if mount -t tmpfs -o size=4M tmpfs "$C" 2> /dev/null; then
  populate_world
  echo "old big" > "$DATA/big.txt"
  name=Nuvra_upd_000008.nvup
  mkdir -p "$WORLD/full8"
  printf 'big.txt\r\n' > "$WORLD/full8/nuvraagglist.txt"
  head -c 3M /dev/zero | tr '\0' b > "$WORLD/full8/big.txt"
  (cd "$WORLD/full8" && zip -q -r -P "$("$UNDO_PACK" password "$name")" "$PROG/$name" .)
  before_full=$(world_tree)
  head -c 2560K /dev/zero > "$C/fill"
  run_program /S "/LOG=$WORLD/full-run.log"
  check_rc 2 "full volume: the run"
  check "full volume: the copy of big.txt fails for want of room" \
    grep -qF '"C:\nuvra\big.txt": No space left on device' "$WORLD/full-run.log"
  check "full volume: the update list was copied" test -f "$DATA/nuvraagglist.txt"
  check_file "$DATA/big.txt" "old big"
  check "full volume: big.txt was kept as a link" kept_as "$WORLD/full-run.log" 'C:\nuvra\big.txt' \
    "collegamento fisico"
  check "full volume: the journal says big.txt was not replaced" \
    grep -qE '^non-eseguito	C:\\nuvra\\big\.txt	[0-9]+$' "$KEEP/00000001/giornale.txt"
  check_equal "full volume: no kept file shares big.txt's data" \
    "$(find "$KEEP" -samefile "$DATA/big.txt" | wc -l)" 0
  run_program /RIPRISTINA "/LOG=$WORLD/full-undo.log"
  check_rc 0 "full volume: /RIPRISTINA"
  check_out '| Ripristino concluso'
  check "full volume: the undo says nothing of big.txt" \
    test -z "$(grep -F 'big.txt' "$OUT" "$WORLD/full-undo.log")"
  check_tree "full volume: /RIPRISTINA" "$before_full"
  umount "$C"
else
  part_not_run "a full volume for a run (needs root's right to mount a tmpfs)"
fi

# Killed between keeping readme.txt and replacing it: the journal names the
# kept file, the file is as it was, and the undo puts nothing back in its
# place and says nothing of it.
fresh_world
package 1
run_program /S
after1=$(world_tree)
package 2
# A library put before the C library: a rename onto the path in
# NUVRA_KILL_RENAME_TO kills the program instead.
cat > "$WORLD/kill_rename.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
int rename(const char* from, const char* to) {
  const char* at = getenv("NUVRA_KILL_RENAME_TO");
  if (at && strcmp(to, at) == 0) raise(SIGKILL);
  return ((int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename"))(from, to);
}
C
KILL_RENAME=$WORLD/kill_rename.so
gcc -shared -fPIC -o "$KILL_RENAME" "$WORLD/kill_rename.c" -ldl
code=$( (LD_PRELOAD=$KILL_RENAME NUVRA_KILL_RENAME_TO=$DATA/readme.txt \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; echo $?) 2> /dev/null)
check_equal "a run killed as it replaces readme.txt" "$code" 137
check "the killed run's journal names readme.txt kept" \
  grep -qE '^file	[0-9a-f]{64}	C:\\nuvra\\readme\.txt	[0-9]+$' "$KEEP/00000002/giornale.txt"
check "readme.txt is as it was" cmp -s "$DATA/readme.txt" "$WORLD/release1/readme.txt"
run_program /RIPRISTINA "/LOG=$WORLD/killed-undo.log"
check_rc 0 "/RIPRISTINA of a run killed as it replaces readme.txt"
check_out '| Ripristino concluso'
check_no_out 'readme.txt'
check_no_out "cambiato dopo l'aggiornamento"
check "the undo puts nothing back at readme.txt" \
  test -z "$(grep -F 'nuvra\readme.txt" riportato' "$WORLD/killed-undo.log")"
check_tree "/RIPRISTINA of a run killed as it replaces readme.txt" "$after1"

# Killed once the journal says readme.txt was not replaced, before its kept
# copy goes: the copy stays unused, and the undo is exact.
fresh_world
package 1
run_program /S
chmod 444 "$DATA/readme.txt"
after1=$(world_tree)
package 2
mkdir -p "$WORLD/ro-snap"
cp -a "$C" "$HOME" "$WORLD/ro-snap/"
run_program /S "/LOG=$WORLD/ro-first.log"
kept_copy=00000002/copie/$(grep -F '"C:\nuvra\readme.txt" non cambiato, copia conservata' "$WORLD/ro-first.log" |
  grep -oE 'copie\\[0-9]+" eliminata' | grep -oE '[0-9]+')
check "the run logs the kept copy that goes" test "$kept_copy" != 00000002/copie/
rm -rf "$C" "$HOME"
cp -a "$WORLD/ro-snap/c" "$WORLD/ro-snap/home" "$WORLD/"
code=$( (strace -f -qq -o /dev/null -P "$KEEP/$kept_copy" -e trace=unlink,unlinkat \
  -e inject=unlink,unlinkat:signal=KILL:when=1 \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; echo $?) 2> /dev/null)
check_equal "a run killed as its kept copy goes" "$code" 137
check_exists "$KEEP/$kept_copy"
check "the journal says readme.txt was not replaced" \
  grep -qE '^non-eseguito	C:\\nuvra\\readme\.txt	[0-9]+$' "$KEEP/00000002/giornale.txt"
run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA of a run killed as its kept copy goes"
check_no_out 'readme.txt'
check_tree "/RIPRISTINA of a run killed as its kept copy goes" "$after1"
chmod 644 "$DATA/readme.txt"

# --- The old versions come back without a copy --------------------------------
# The data folder and the kept runs on a volume that the run leaves full:
# files kept as links go back by rename, with no data written.
new_world 'C:\nuvra\x.mdb'
if mount -t tmpfs -o size=6M tmpfs "$C" 2> /dev/null; then
  populate_world
  package 1
  run_program /S
  after1=$(world_tree)
  package 2
  run_program /S
  check_rc 0 "full volume: release 2"
  dd if=/dev/zero of="$C/fill" bs=4k 2> /dev/null
  check_equal "full volume: no room for a copy" "$(df --output=avail -B1 "$C" | tail -1 | tr -d ' ')" 0
  run_program /RIPRISTINA "/LOG=$WORLD/full.log"
  check_rc 0 "full volume: /RIPRISTINA"
  check_out '| Ripristino concluso'
  check_tree "full volume: /RIPRISTINA" "$after1"
  umount "$C"
else
  part_not_run "a full volume (needs root's right to mount a tmpfs)"
fi

# --- The package is held back before the first file goes back -----------------
fresh_world
package 1
run_program /S
after1=$(world_tree)
package 2
run_program /S
code=$( (strace -f -qq -o /dev/null -e trace=linkat -e inject=linkat:signal=KILL:when=1 \
  "$PROG/setup_nuvra_zip" /RIPRISTINA /S > /dev/null 2>&1 < /dev/null; echo $?) 2> /dev/null)
check_equal "an undo killed as it puts back its first file" "$code" 137
check "the package is held back already" \
  grep -qx 'pacchettotrattenuto=Nuvra_upd_000002.nvup' "$HOME/.local/state/Nuvra/stato.ini"
rm -f "$PROG"/sciolto*.txt "$PROG/shortcut_list.txt"
run_program /S "/LOG=$WORLD/held.log"
check "a run after the killed undo installs nothing" \
  grep -qF 'pacchetto "Nuvra_upd_000002.nvup" trattenuto' "$WORLD/held.log"
run_program /RIPRISTINA /S
check_rc 0 "the killed undo, again"
check_tree "the killed undo, again" "$after1"

# What the undo deletes is on the disk before the run goes: each file and
# folder it removes from the data folder is followed by a flush of the
# folder that held it (or of its file system) before the run is marked as
# going.
fresh_world
package 1
run_program /S
after1_flush=$(world_tree)
package 2
run_program /S
strace -f -y -qq -o "$WORLD/undo-flush.trace" \
  -e trace=unlink,unlinkat,rmdir,fsync,fdatasync,syncfs,rename,renameat,renameat2 \
  "$PROG/setup_nuvra_zip" /RIPRISTINA /S > /dev/null 2>&1 < /dev/null
unflushed=$(python3 - "$WORLD/undo-flush.trace" "$DATA" <<'PY'
import re, sys
data = sys.argv[2].rstrip("/")
pending = []  # folders whose removals are not yet flushed
seen = 0
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"\d+\s+(\w+)\((.*)\)\s+= (-?\d+)", line.rstrip("\n"))
    if not m or m.group(3) != "0":
        continue
    name, args = m.group(1), m.group(2)
    fds = re.findall(r"\d+<([^>]*)>", args)
    names = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
    if name in ("unlink", "unlinkat", "rmdir"):
        path = names[0] if names else ""
        if not path.startswith("/") and fds:
            path = fds[0] + "/" + path
        if path.startswith(data + "/"):
            seen += 1
            # A folder removed itself: its removal is its parent's change.
            pending = [p for p in pending if p != path] + [path.rsplit("/", 1)[0]]
    elif name in ("fsync", "fdatasync") and fds:
        pending = [p for p in pending if p != fds[0]]
    elif name == "syncfs":
        pending = []
    elif name.startswith("rename") and any("in-eliminazione" in n for n in names):
        print("no deletion seen" if seen == 0 else "\n".join(sorted(set(pending))))
        break
else:
    print("the run was never marked as going")
PY
)
check_equal "the undo's deletions are flushed before its run goes" "$unflushed" ""
check_tree "the traced undo" "$after1_flush"

# The hold-back cannot be written: nothing is put back, and the run stays.
fresh_world
package 1
run_program /S
package 2
run_program /S
after2=$(world_tree)
mkdir -p "$HOME/.local/state/Nuvra"
chattr +i "$HOME/.local/state/Nuvra"
run_program /RIPRISTINA
chattr -i "$HOME/.local/state/Nuvra"
check_rc 2 "/RIPRISTINA that cannot hold the package back"
check_out '| Ripristino non eseguito'
check_tree "nothing is put back without the hold-back" "$after2"
check_equal "the run stays kept" "$(kept_runs)" "00000001 00000002 "

# --- Removing a kept run survives a kill ---------------------------------------
# first_removal TRACE: which unlinkat call, counted in its own thread as
# strace counts, is the third of the removal that follows the renaming of a
# kept run as going.
# fourth_run_killed_at N: three runs kept in a fresh world, then the run of
# package 4 killed at its Nth unlinkat; sets code to its exit status.
fourth_run_killed_at() {
  fresh_world
  for n in 1 2 3; do
    package "$n"
    run_program /S
  done
  package 4
  code=$( (strace -f -qq -o /dev/null -e trace=unlinkat -e inject="unlinkat:signal=KILL:when=$1" \
    "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; echo $?) 2> /dev/null)
}

first_removal() {
  awk '/resumed>/ { next } /in-eliminazione/ && !pid { pid = $1 }
    / unlinkat\(/ { n[$1]++; if (pid == $1 && !first) first = n[$1] }
    END { print first + 2 }' "$1"
}
# Killed while it removes the undone run: the half-removed run is never
# listed again, and the next /RIPRISTINA undoes the run before it, wholly.
fresh_world
before1=$(world_tree)
package 1
run_program /S
package 2
run_program /S
SNAP=$WORLD/snap
mkdir -p "$SNAP"
cp -a "$C" "$HOME" "$SNAP/"
strace -f -qq -o "$WORLD/undo.trace" -e trace=renameat,renameat2,rename,unlinkat,unlink \
  "$PROG/setup_nuvra_zip" /RIPRISTINA /S > /dev/null 2>&1
# The removals that follow the run's renaming, counted among all unlinkat.
at=$(first_removal "$WORLD/undo.trace")
rm -rf "$C" "$HOME"
cp -a "$SNAP/c" "$SNAP/home" "$WORLD/"
code=$( (strace -f -qq -o /dev/null -e trace=unlinkat -e inject="unlinkat:signal=KILL:when=$at" \
  "$PROG/setup_nuvra_zip" /RIPRISTINA /S > /dev/null 2>&1 < /dev/null; echo $?) 2> /dev/null)
check_equal "an undo killed while it removes its run" "$code" 137
check "the half-removed run is marked as going" test -d "$KEEP/00000002.in-eliminazione"
run_program /RIPRISTINA "/LOG=$WORLD/after-kill.log"
check_rc 0 "/RIPRISTINA after a kill during a removal"
check_no_out "cambiato dopo l'aggiornamento"
check_tree "the run before is undone wholly" "$before1"
check_equal "the half-removed run is gone" "$(kept_runs)" ""
run_program /RIPRISTINA
check_out '| Nessun aggiornamento da annullare'

# Killed while a run drops the oldest kept run: that run is never undone.
fresh_world
for n in 1 2 3; do
  package "$n"
  run_program /S
done
package 4
strace -f -qq -o "$WORLD/run4.trace" -e trace=renameat,renameat2,rename,unlinkat \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1
at=$(first_removal "$WORLD/run4.trace")
fourth_run_killed_at "$at"
check_equal "a run killed while it drops the oldest" "$code" 137
check "the dropped run is marked as going" test -d "$KEEP/00000001.in-eliminazione"
for n in 4 3 2; do
  run_program /RIPRISTINA /S
  check_rc 0 "undo after a killed drop ($n)"
done
check "three undos give release 1 back" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"
run_program /RIPRISTINA
check_out '| Nessun aggiornamento da annullare'
check_absent "$KEEP/00000001.in-eliminazione"
check "release 1 is never undone from a half-removed run" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"

# A run that drops the oldest kept run marks it as going before its own work
# and removes it only once that work is done: no unlinkat inside the marked
# run comes before the last file of the update takes its name.
fresh_world
for n in 1 2 3; do
  package "$n"
  run_program /S
done
package 4
strace -f -qq -y -o "$WORLD/drop.trace" -e trace=renameat,renameat2,rename,unlinkat \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1
check_equal "the oldest run is dropped by the run itself" "$(kept_runs)" "00000002 00000003 00000004 "
order=$(awk -v data="$DATA" '/resumed>/ { next }
  /rename/ && /in-eliminazione/ && !marked { marked = NR }
  /rename/ && index($0, data) { last_install = NR }
  /unlinkat\(/ && /in-eliminazione/ && !dropped { dropped = NR }
  END { print (marked && last_install && dropped && marked < last_install && last_install < dropped) ? "in order" : "marked " marked ", installed " last_install ", dropped " dropped }' \
  "$WORLD/drop.trace")
check_equal "marked before the update, removed after it" "$order" "in order"
# Killed between the marking and the removal: the next run finishes it, and
# the undo never lists the marked run.
at=$(awk '/resumed>/ { next } / unlinkat\(/ { n[$1]++ }
  / unlinkat\(/ && /in-eliminazione/ && !first { first = n[$1] } END { print first }' "$WORLD/drop.trace")
fourth_run_killed_at "$at"
check_equal "a run killed before it removes the marked run" "$code" 137
check "release 4 was installed before the kill" cmp -s "$WORLD/release4/app.exe" "$DATA/app.exe"
check "the marked run is left whole" test -f "$KEEP/00000001.in-eliminazione/giornale.txt"
check_equal "the marked run is never listed" "$(cd "$KEEP" && find . -mindepth 1 -maxdepth 1 -regex './[0-9]*' -printf '%P\n' | sort | tr '\n' ' ')" "00000002 00000003 00000004 "
package 5
run_program /S "/LOG=$WORLD/next.log"
check_rc 0 "the run after a killed drop"
check "the next run finishes the removal" grep -qF 'ripristino: eliminazione di "C:\.nuvra-ripristino\00000001.in-eliminazione" conclusa' "$WORLD/next.log"
check_absent "$KEEP/00000001.in-eliminazione"
check_equal "and drops its own oldest" "$(kept_runs)" "00000003 00000004 00000005 "

# The removal of a dropped run goes on in a process of its own once the run
# has ended, holding nothing of the run's open (close_range, which only that
# process calls). Killed there, before it removes anything, it leaves the
# update standing and the marked run whole; a removal killed half-way leaves
# part of it (made here by hand: the journal and a kept file gone). Neither
# is ever listed, and the next run finishes the removal.
fresh_world
for n in 1 2 3; do
  package "$n"
  run_program /S
done
package 4
code=$( (strace -f -qq -o /dev/null -e trace=close_range -e inject=close_range:signal=KILL \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; echo $?) 2> /dev/null)
check_equal "the run whose removal process was killed" "$code" 0
check "release 4 stands" cmp -s "$WORLD/release4/app.exe" "$DATA/app.exe"
check "the marked run is left whole by the killed removal" test -f "$KEEP/00000001.in-eliminazione/giornale.txt"
rm -f "$KEEP/00000001.in-eliminazione/giornale.txt"
find "$KEEP/00000001.in-eliminazione/copie" -type f | head -n 1 | xargs -r rm -f
check_equal "the half-removed run is never listed" "$(cd "$KEEP" && find . -mindepth 1 -maxdepth 1 -regex './[0-9]*' -printf '%P\n' | sort | tr '\n' ' ')" "00000002 00000003 00000004 "
package 5
run_program /S "/LOG=$WORLD/after-half.log"
check_rc 0 "the run after a half-done removal"
check "it finishes the removal" grep -qF 'ripristino: eliminazione di "C:\.nuvra-ripristino\00000001.in-eliminazione" conclusa' "$WORLD/after-half.log"
check_absent "$KEEP/00000001.in-eliminazione"
check_equal "the runs kept after it" "$(kept_runs)" "00000003 00000004 00000005 "

# --- Symbolic links in the data folder stay links -----------------------------
fresh_world
package 1
run_program /S
mv "$DATA/readme.txt" "$WORLD/readme-elsewhere.txt"
ln -s "$WORLD/readme-elsewhere.txt" "$DATA/readme.txt"
after1=$(world_tree)
package 2
run_program /S "/LOG=$WORLD/link.log"
check_rc 0 "release 2 over a symbolic link"
check "the link is kept as a link" kept_as "$WORLD/link.log" 'C:\nuvra\readme.txt' "collegamento simbolico"
run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA puts a link back"
check "the link is a link again" test -L "$DATA/readme.txt"
check_equal "pointing where it pointed" "$(readlink "$DATA/readme.txt")" "$WORLD/readme-elsewhere.txt"
check_tree "/RIPRISTINA with a link" "$after1"

# --- Names in the folder of kept runs that are not runs -----------------------
# A folder 99999999 and a file named as a run are left alone and never
# followed; runs go on being numbered where the undo lists them.
fresh_world
package 1
run_program /S
after1=$(world_tree)
mkdir -p "$KEEP/99999999"
echo "not a run" > "$KEEP/99999999/note.txt"
echo "not a run" > "$KEEP/00000007"
package 2
run_program /S "/LOG=$WORLD/strange.log"
check_rc 0 "a run beside names that are not runs"
check "the log warns of the folder" grep -qF 'C:\.nuvra-ripristino\99999999" non è un'"'"'esecuzione conservata' "$WORLD/strange.log"
check "the log warns of the file" grep -qF 'C:\.nuvra-ripristino\00000007" non è un'"'"'esecuzione conservata' "$WORLD/strange.log"
run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA beside names that are not runs"
check_tree "/RIPRISTINA undoes the run, not the stray folder" "$after1"
check_file "$KEEP/99999999/note.txt" "not a run"
check_file "$KEEP/00000007" "not a run"

# A run numbered 99999999: the runs are numbered again, in their order.
fresh_world
before1=$(world_tree)
package 1
run_program /S
mv "$KEEP/00000001" "$KEEP/99999999"
after1=$(world_tree)
package 2
run_program /S
check_rc 0 "a run after run 99999999"
check_equal "the runs numbered again" "$(kept_runs)" "00000001 00000002 "
run_program /RIPRISTINA /S
check_tree "the last run undone first" "$after1"
run_program /RIPRISTINA /S
check_tree "then the run numbered again" "$before1"

# --- Journals that reach beyond where a run writes -----------------------------
# Each line added to the journal of the last run stops the undo before it
# changes anything: exit 2, the journal named in the box, both runs kept.
fresh_world
echo "secret of another folder" > "$C/secret.txt"
echo "unrelated" > "$C/victim.txt"
package 1
run_program /S
package 2
run_program /S
after2=$(world_tree)
JOURNAL=$KEEP/00000002/giornale.txt
cp "$JOURNAL" "$WORLD/journal.saved"
# Each line is tried on the same world: the runs as kept, the folders as left.
mkdir -p "$WORLD/forged"
cp -a "$C" "$HOME" "$WORLD/forged/"
victim_sha=$(sha256sum "$C/victim.txt" | cut -d' ' -f1)
forged_lines=(
  "rimosso	$WORLD/planted_host.txt	000001"
  "rimosso	Z:${WORLD//\//\\}\\planted_host.txt	000001"
  'rimosso	C:\planted_on_c.txt	000001'
  "file	$victim_sha	C:\\victim.txt	"
  'rimosso	C:\nuvra\stolen.txt	..\..\..\secret.txt'
  'cartella	C:\nuvra\50%'
  'sconosciuto	C:\nuvra\readme.txt'
)
for line in "${forged_lines[@]}"; do
  rm -rf "$C" "$HOME"
  cp -a "$WORLD/forged/c" "$WORLD/forged/home" "$WORLD/"
  cp "$WORLD/journal.saved" "$JOURNAL"
  printf '%s\n' "$line" >> "$JOURNAL"
  run_program /RIPRISTINA
  check_rc 2 "forged line '$line'"
  check "forged line '$line': the box names the journal" \
    grep -qF '| lettura giornale "C:\.nuvra-ripristino\00000002\giornale.txt": riga ' "$OUT"
  check_no_out '| Ripristino concluso'
  check_tree "forged line '$line': nothing changed" "$after2"
  check_absent "$WORLD/planted_host.txt"
  check_absent "$C/planted_on_c.txt"
  check_file "$C/victim.txt" unrelated
  check_equal "forged line '$line': both runs kept" "$(kept_runs)" "00000001 00000002 "
done
# A journal as an older program wrote it, of format 1, is undone as before.
sed -e '1s/.*/nuvra-giornale 1/' -e '/^destinazione	/d' "$WORLD/journal.saved" > "$JOURNAL"
run_program /RIPRISTINA /S
check_rc 0 "/RIPRISTINA of a format 1 journal"
check "/RIPRISTINA of a format 1 journal: release 1's app.exe" \
  cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"

# A file the run created, replaced by a folder since: left, and named.
fresh_world
package 1
run_program /S
package 2
run_program /S
rm "$DATA/new.txt"
mkdir "$DATA/new.txt"
run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA with a file replaced by a folder"
check_out "| lasciato com'è, sostituito da una cartella dopo l'aggiornamento: \"C:\\nuvra\\new.txt\""
check "the folder stays" test -d "$DATA/new.txt"
check "the rest is undone" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"

# Destinations the list names outside the data folder are undone too.
fresh_world
name=Nuvra_upd_000007.nvup
mkdir -p "$WORLD/dest7"
printf 'dest.txt,,C:\\altrove\\dest\r\nprg.txt,,$PRG\r\n' > "$WORLD/dest7/nuvraagglist.txt"
echo "to another folder" > "$WORLD/dest7/dest.txt"
echo "to the program folder" > "$WORLD/dest7/prg.txt"
(cd "$WORLD/dest7" && zip -q -r -P "$("$UNDO_PACK" password "$name")" "$PROG/$name" .)
mkdir -p "$C/altrove/dest"
before_dest=$(world_tree)
run_program /S
check_rc 0 "a list naming other destinations"
check_file "$C/altrove/dest/dest.txt" "to another folder"
check_file "$PROG/prg.txt" "to the program folder"
check "the journal names the destination" grep -qxF 'destinazione	C:\altrove\dest' "$KEEP/00000001/giornale.txt"
run_program /RIPRISTINA /S
check_rc 0 "/RIPRISTINA of other destinations"
check_absent "$C/altrove/dest/dest.txt"
check "the destination folder, the user's, stays" test -d "$C/altrove/dest"
check_absent "$PROG/prg.txt"
check_tree "/RIPRISTINA of other destinations" "$before_dest"

# A data folder whose name holds a tab and a "%": its records are read back
# whole, and the undo is exact.
DATA_SAVED=$DATA
DATA=$C/$'da\tti%25'
new_world $'C:\\da\tti%25\\x.mdb'
populate_world
package 1
run_program /S
check_rc 0 "a data folder with a tab: release 1"
after1=$(world_tree)
package 2
run_program /S
check_rc 0 "a data folder with a tab: release 2"
TAB_KEEP=$C/$'.da\tti%25-ripristino'
check "the journal escapes the tab and the %" grep -qF 'C:\da%09ti%2525\app.exe' "$TAB_KEEP/00000002/giornale.txt"
check "release 2 is installed there" cmp -s "$WORLD/release2/app.exe" "$DATA/app.exe"
run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA in a data folder with a tab"
check_out '| Ripristino concluso'
check_tree "/RIPRISTINA in a data folder with a tab" "$after1"
check_absent "$TAB_KEEP/00000002"
DATA=$DATA_SAVED

# --- How many runs are kept ---------------------------------------------------
fresh_world
for n in 1 2 3 4; do
  package "$n"
  run_program /S
done
check_equal "three runs kept, the oldest dropped" "$(kept_runs)" \
  "00000002 00000003 00000004 "
fresh_world
set_keep 0
package 1
run_program /S
check_rc 0 "keeping off"
check "keeping off: release 1 installed" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"
check_absent "$KEEP"
run_program /RIPRISTINA
check_out '| Nessun aggiornamento da annullare'

# --- Killed runs --------------------------------------------------------------
# Release 1 is installed without keeping, so that the only run kept is the
# killed one; a kill before it changed anything leaves nothing to undo.
fresh_world
set_keep 0
package 1
run_program /S
set_keep 3
package 2
echo "installer left after release 1" > "$DATA/setup.exe"
after1=$(world_tree)
SNAPSHOT=$WORLD/snapshot
mkdir -p "$SNAPSHOT"
cp -a "$C" "$HOME" "$SNAPSHOT/"
restore_snapshot() {
  rm -rf "$C" "$HOME"
  cp -a "$SNAPSHOT/c" "$SNAPSHOT/home" "$WORLD/"
}
# The kill points: the system calls of an uninterrupted run that change
# files. strace counts each call of each thread on its own, so a point is a
# call and how many of that call its thread had made by then.
SYSCALLS=write,rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,fsync,fdatasync,syncfs
strace -f -qq -o "$WORLD/trace" -e trace="$SYSCALLS" "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1
awk '!/resumed>|exited|killed/ { split($2, call, "("); key = $1 " " call[1]; print call[1], ++seen[key] }' \
  "$WORLD/trace" > "$WORLD/points"
span=$(wc -l < "$WORLD/points")
check "an uninterrupted run makes changes to kill" test "$span" -gt 20
killed=0
for k in $(seq 1 "$KILLS"); do
  restore_snapshot
  read -r call at < <(sed -n "$((1 + RANDOM % span))p" "$WORLD/points")
  # strace ends as its program did: killed, 128 + 9.
  code=$( (strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=KILL:when=$at" \
    "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; echo $?) 2> /dev/null)
  [ "$code" -eq 137 ] && killed=$((killed + 1))
  run_program /RIPRISTINA /S
  check_rc 0 "kill $k at $call number $at: /RIPRISTINA"
  check_tree "kill $k at $call number $at: /RIPRISTINA" "$after1"
done
# A kill at each move of a package file beside its target (a file that only
# its own line of the list reads is moved there, not copied; only the moves
# rename with renameat2, all on the run's own thread) and at each flush that
# follows it on that thread before the next move, the last one just before
# the file takes its name: /RIPRISTINA takes the tree back exactly. strace
# counts each call of each thread on its own.
restore_snapshot
strace -f -qq -o "$WORLD/moves" -e trace=renameat2,fsync,fdatasync,syncfs \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null
awk '!/resumed>|exited|killed/ {
  split($2, call, "("); n = ++seen[$1 " " call[1]]
  if (call[1] == "renameat2") { mover = $1; print call[1], n } else if ($1 == mover) print call[1], n
}' "$WORLD/moves" > "$WORLD/move-points"
check "the list's three plain files are moved into place" \
  test "$(grep -c '^renameat2 ' "$WORLD/move-points")" -eq 3
check "flushes follow the moves" test "$(grep -vc '^renameat2 ' "$WORLD/move-points")" -ge 3
while read -r call at; do
  restore_snapshot
  code=$( (strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=KILL:when=$at" \
    "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; echo $?) 2> /dev/null)
  check_equal "kill at $call number $at: killed" "$code" 137
  run_program /RIPRISTINA /S
  check_rc 0 "kill at $call number $at: /RIPRISTINA"
  check_tree "kill at $call number $at: /RIPRISTINA" "$after1"
done < "$WORLD/move-points"
# The run after a kill applies the package again, as a run of its own: two
# undos take the tree back to before the killed run.
restore_snapshot
read -r call at < <(sed -n "$((span / 2))p" "$WORLD/points")
(strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=KILL:when=$at" \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; true) 2> /dev/null
run_program /S
check_rc 0 "the run after a kill"
check "the run after a kill installs release 2" cmp -s "$WORLD/release2/app.exe" "$DATA/app.exe"
check_equal "the killed run and the next are both kept" "$(kept_runs)" "00000001 00000002 "
run_program /RIPRISTINA /S
run_program /RIPRISTINA /S
check_rc 0 "the killed run undone after the next"
check_tree "two undos after a kill and a run" "$after1"
echo "runs killed before their end: $killed of $KILLS"
check "most runs were killed before their end" test "$killed" -ge $((KILLS / 2))

# --- A run over an installation that matches ------------------------------------
# The same package again rewrites nothing and keeps nothing for the undo; a
# file changed since (its size kept) or deleted is put back; a read-only file
# or a folder in a file's place fails as it does in any run.
# inodes: each file of the data folder with its inode and modification time.
inodes() { find "$DATA" -type f -printf '%P %i %T@\n' | sort; }
# repeat_run NAME: the same package once more, which must change nothing.
repeat_run() {
  local files runs
  files=$(inodes)
  runs=$(kept_runs)
  run_program /S "/LOG=$WORLD/repeat.log"
  check_rc 0 "$1: the run"
  check_equal "$1: no file rewritten" "$(inodes)" "$files"
  check_equal "$1: no run kept" "$(kept_runs)" "$runs"
  check_equal "$1: no package folder left" "$(ls -A "$TMPDIR")" ""
}
fresh_world
package 1
run_program /S
check_rc 0 "repeat: release 1"
check_equal "repeat: no package folder left by the first run" "$(ls -A "$TMPDIR")" ""
repeat_run "repeat"
repeat_run "repeat, once more"
# The record alone does not decide: a file changed since, even to the same
# size and with its modification time put back, is put back.
printf 'README OF RELEASE 1\n' > "$DATA/readme.txt.new"
touch -r "$DATA/readme.txt" "$DATA/readme.txt.new"
mv "$DATA/readme.txt.new" "$DATA/readme.txt"
runs=$(kept_runs)
run_program /S
check_rc 0 "repeat: a file changed to the same size"
check_file "$DATA/readme.txt" "readme of release 1"
check "repeat: the change is kept for the undo" test "$(kept_runs)" != "$runs"
echo "readme of release 1" | cmp -s - "$DATA/readme.txt" &&
  printf 'x' | dd of="$DATA/readme.txt" bs=1 seek=0 conv=notrunc status=none
run_program /S
check_file "$DATA/readme.txt" "readme of release 1"
rm "$DATA/readme.txt" "$DATA/sciolto1.txt"
run_program /S
check_rc 0 "repeat: deleted files"
check_file "$DATA/readme.txt" "readme of release 1"
check_file "$DATA/sciolto1.txt" "loose file of release 1"
repeat_run "repeat after the files were put back"
# A run that puts one file back, killed at each of its renames in turn:
# the next run finishes the work and leaves no package folder behind.
spoil() { printf 'x' | dd of="$DATA/readme.txt" bs=1 seek=0 conv=notrunc status=none; }
spoil
strace -f -qq -o "$WORLD/renames" -e trace=rename,renameat,renameat2 \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null
renames=$(grep -c 'rename' "$WORLD/renames")
check "repeat: the run that puts a file back renames" test "$renames" -ge 2
for ((at = 1; at <= renames; at++)); do
  spoil
  (strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:signal=KILL:when=$at \
    "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; true) 2> /dev/null
  run_program /S
  check_rc 0 "repeat: the run after a kill at rename $at"
  check_file "$DATA/readme.txt" "readme of release 1"
  check_equal "repeat: no package folder left after a kill at rename $at" \
    "$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'rad*')" ""
done
repeat_run "repeat after the kills"

# A read-only file is no file the run leaves as it is: it fails as in any run.
printf 'x' | dd of="$DATA/readme.txt" bs=1 seek=0 conv=notrunc status=none
chattr +i "$DATA/readme.txt"
run_program /S "/LOG=$WORLD/readonly.log"
check_rc 2 "repeat: a read-only changed file"
check "repeat: the failure names the read-only file" grep -qF 'nuvra\readme.txt": Operation not permitted' "$WORLD/readonly.log"
check_file "$DATA/readme.txt" "xeadme of release 1"
chattr -i "$DATA/readme.txt"
rm "$DATA/readme.txt"
mkdir "$DATA/readme.txt"
run_program /S
check_rc 2 "repeat: a folder in a file's place"
check "repeat: the folder stays" test -d "$DATA/readme.txt"
rmdir "$DATA/readme.txt"
run_program /S
check_rc 0 "repeat: the folder gone"
check_file "$DATA/readme.txt" "readme of release 1"
# A link in a file's place, to the very bytes it should hold, is no file the
# run leaves as it is: the file is put back, and what the link named stays.
printf 'readme of release 1\n' > "$WORLD/elsewhere.txt"
rm "$DATA/readme.txt"
ln -s "$WORLD/elsewhere.txt" "$DATA/readme.txt"
run_program /S
check_rc 0 "repeat: a link in a file's place"
check "repeat: the link is replaced by the file" test ! -L "$DATA/readme.txt"
check_file "$DATA/readme.txt" "readme of release 1"
check_file "$WORLD/elsewhere.txt" "readme of release 1"
repeat_run "repeat after the link was replaced"
# The record is kept where only the user may write. Swapped for one that
# another user wrote, claiming the changed file holds the package's bytes,
# it is not believed: every file is read, the changed one is put back, and
# the run says the record could not be kept there.
record="$HOME/.local/state/Nuvra-installati"
check "repeat: the record is a file of the user's own folder" test -f "$record/fileinstallati.txt"
check_equal "repeat: only the user may enter the record's folder" "$(stat -c %a "$record")" 700
printf 'x' | dd of="$DATA/readme.txt" bs=1 seek=0 conv=notrunc status=none
facts=$(stat -c '%s %.9Y %d %i %.9Z' "$DATA/readme.txt" | tr -d .)
awk -v facts="$facts" 'BEGIN { FS = OFS = "\t"; split(facts, f, " ") }
  $1 == "C:/NUVRA/README.TXT" { $2 = f[1]; $3 = f[2]; $4 = f[3]; $5 = f[4]; $6 = f[5] } { print }' \
  "$record/fileinstallati.txt" > "$WORLD/forged" && cp "$WORLD/forged" "$record/fileinstallati.txt"
check "repeat: the forged record names the changed file as it is" grep -qF \
  "C:/NUVRA/README.TXT"$'\t'"$(echo "$facts" | tr ' ' '\t')"$'\t' "$record/fileinstallati.txt"
chown -R nobody "$record"
run_program /S "/LOG=$WORLD/foreign.log"
check_rc 2 "repeat: a record in another user's folder"
check_file "$DATA/readme.txt" "readme of release 1"
check "repeat: the run says the record was not kept" grep -qF 'memoria dei file installati' "$WORLD/foreign.log"
chown -R "$(id -u)" "$record"
# The shortcut saved by that run is not in the record, which could not be
# kept: the next run saves it once more, and keeps the record again.
run_program /S
check_rc 0 "repeat: the record the user's own again"
repeat_run "repeat with the user's own record again"

# --- A volume without hard links ----------------------------------------------
new_world 'C:\nuvra\x.mdb'
# The kernel's own FAT where it has one, FUSE's otherwise.
if truncate -s 64M "$WORLD/fat.img" && mkfs.vfat "$WORLD/fat.img" > /dev/null &&
  { mount -o loop,quiet "$WORLD/fat.img" "$C" 2> /dev/null ||
    fusefat -o rw+ "$WORLD/fat.img" "$C" > /dev/null 2>&1; } &&
  grep -q " $C .*fat" /proc/mounts; then
  populate_world
  package 1
  run_program /S
  check_rc 0 "FAT: release 1"
  after1=$(world_tree)
  package 2
  run_program /S "/LOG=$WORLD/fat.log"
  check_rc 0 "FAT: release 2"
  check "FAT: the old app.exe is kept as a copy" kept_in 00000002 "$WORLD/release1/app.exe"
  check "FAT: the log says so" kept_as "$WORLD/fat.log" 'C:\nuvra\app.exe' copia
  run_program /RIPRISTINA /S
  check_rc 0 "FAT: /RIPRISTINA"
  check_tree "FAT: /RIPRISTINA" "$after1"
  umount "$C" 2> /dev/null || fusermount -u "$C"
else
  part_not_run "a FAT volume (needs root's right to mount a loop device)"
fi

finish
