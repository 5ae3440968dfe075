#!/bin/bash
# What runs is what the package brought, and nothing put in a file's place
# holds a run up. A nested archive is extracted from the package's own
# folder, never again from its copy in the data folder, and its setup.exe is
# started from the file that was checked against that extraction: another
# user who swaps either in the data folder meanwhile gets nothing run. An old
# setup.exe that cannot be deleted is a failure, and nothing of the archive
# is installed. A FIFO put in a loose file's or the folder manifest's place
# is refused at once; every run here ends within a time limit, so that one
# that waited would fail rather than hang.
#
# The gaps are hit by strace: the run is held for a while just after a
# file took its name (or was looked at), and the other user swaps it then.
. "$(dirname "$0")/lib.sh"
require_commands strace setpriv mkfifo chattr

NAME=Nuvra_upd_000012.nvup
PASS=$(password_for "$NAME")
WARN='[message] title="SetupNuvraZip" icon=warning'
LIMIT=120  # seconds any run may take here

KEYS=$(mktemp -d /tmp/nuvra-e2e-keys.XXXXXX)
trap 'cleanup_world; rm -rf "$KEYS"' EXIT
"$PACK_BIN" keygen "$KEYS/vendor" >/dev/null
KEY=$(cat "$KEYS/vendor/nuvra.pub")

# as_other COMMAND...: runs a command as another local user.
as_other() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# A world whose data folder any user may write to, as a folder made under
# C:\ usually is on Windows.
shared_world() {
  new_world
  mkdir -p "$DATA" "$WORLD/content" "$WORLD/evil"
  chmod 755 "$WORLD" "$C" "$WORLD/evil"
  chmod 777 "$DATA"
}

# held_run ARGS...: runs the program within the time limit, held half a
# second after each rename, so that a file that has just taken its name
# stays as it is for that long unless someone else changes it; sets $rc.
held_run() {
  timeout "$LIMIT" strace -f -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:delay_exit=500000 \
    "$PROG/setup_nuvra_zip" "$@" >"$OUT" 2>&1 </dev/null
  rc=$?
}

# swap_when_there PATH FILE: as the other user, once PATH is there, puts a
# copy of FILE in its place (by a rename, as a swap must be whole).
swap_when_there() {
  as_other bash -c 'for _ in $(seq 1 6000); do [ -e "$1" ] && break; sleep 0.005; done
    cp "$2" "$1.swap" && chmod 755 "$1.swap" && mv -f "$1.swap" "$1"' swap "$1" "$2" &
  swapper=$!
}

# An evil installer and an evil archive holding it.
make_marker "$KEYS/evil-setup.exe" evil-ran
mkdir -p "$KEYS/evil"
cp "$KEYS/evil-setup.exe" "$KEYS/evil/setup.exe"
(cd "$KEYS/evil" && zip -q -P "$PASS" ../second_xx1.zip setup.exe)

# --- The archive's copy in the data folder, swapped after it was checked ----
# With a key set: the signed package's second nested archive is swapped in
# the data folder the moment its checked copy lands there.
shared_world
cp "$KEYS/second_xx1.zip" "$KEYS/evil-setup.exe" "$WORLD/evil/"
mkdir -p "$WORLD/content/second"
make_setup "$WORLD/content/second/setup.exe" second 1
(cd "$WORLD/content/second" && zip -q -P "$PASS" ../second_xx1.zip setup.exe)
rm -r "$WORLD/content/second"
printf 'second_xx1.zip\r\n' >"$WORLD/content/nuvraagglist.txt"
"$PACK_BIN" build "$WORLD/content" "$PROG/$NAME" --sign "$KEYS/vendor/nuvra.key" >/dev/null
printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >>"$XDG_CONFIG_HOME/Nuvra/settings.ini"
swap_when_there "$DATA/second_xx1.zip" "$WORLD/evil/second_xx1.zip"
held_run /S "/LOG=$WORLD/run.log"
wait "$swapper"
check "archive swapped: the other user swapped it" test $? -eq 0
check "archive swapped: the package verified" grep -q 'firma verificata' "$WORLD/run.log"
check_rc 0 "archive swapped after its check"
check_absent "$DATA/evil-ran"
check_equal "archive swapped: the signed setup.exe ran" "$(cat "$DATA/setup-runs.log" 2>&1)" run
check_equal "archive swapped: its release file" "$(cat "$DATA/second.txt" 2>&1)" $'1\r'
check_absent "$DATA/second_xx1.zip"

# --- The extracted setup.exe, swapped before it starts ----------------------
# Without a key: what was extracted is what the trial extraction into the
# run's private folder holds; a setup.exe swapped in the data folder after the
# extraction put it there is not started.
shared_world
cp "$KEYS/evil-setup.exe" "$WORLD/evil/"
mkdir -p "$WORLD/content/lib"
make_setup "$WORLD/content/lib/setup.exe" lib 3
echo library >"$WORLD/content/lib/lib.dll"
(cd "$WORLD/content/lib" && zip -q -P "$PASS" ../lib_xx3.zip setup.exe lib.dll)
rm -r "$WORLD/content/lib"
printf 'lib_xx3.zip\r\n' >"$WORLD/content/nuvraagglist.txt"
(cd "$WORLD/content" && zip -q -P "$PASS" "$PROG/$NAME" nuvraagglist.txt lib_xx3.zip)
swap_when_there "$DATA/setup.exe" "$WORLD/evil/evil-setup.exe"
held_run "/LOG=$WORLD/run.log"
wait "$swapper"
check_rc 2 "setup.exe swapped before it started"
check "setup.exe swapped: the swap happened" test "$(stat -c %U "$DATA/setup.exe")" = nobody
check_absent "$DATA/evil-ran"
check_absent "$DATA/setup-runs.log"
check_file "$DATA/lib.dll" library
check_out "$WARN"
check_out "| avvio \"C:\\nuvra\\setup.exe\": programma che altri utenti possono modificare"

# --- The update list, swapped in the data folder after its copy ------------
# The list is read from the package's own folder, the copy that was checked:
# another user who puts a list of their own in the data folder's copy the
# moment it lands there (naming a signed file the vendor's list leaves out)
# steers nothing.
shared_world
printf 'readme.txt\r\n' >"$WORLD/content/nuvraagglist.txt"
echo readme >"$WORLD/content/readme.txt"
echo extra >"$WORLD/content/extra.txt"
"$PACK_BIN" build "$WORLD/content" "$PROG/$NAME" --sign "$KEYS/vendor/nuvra.key" >/dev/null
printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >>"$XDG_CONFIG_HOME/Nuvra/settings.ini"
printf 'extra.txt\r\n' >"$WORLD/evil/nuvraagglist.txt"
swap_when_there "$DATA/nuvraagglist.txt" "$WORLD/evil/nuvraagglist.txt"
held_run /S "/LOG=$WORLD/run.log"
wait "$swapper"
check "list swapped: the other user swapped it" test $? -eq 0
check "list swapped: the package verified" grep -q 'firma verificata' "$WORLD/run.log"
check_rc 0 "list swapped after its copy"
check_file "$DATA/readme.txt" readme
check_absent "$DATA/extra.txt"

# --- An old setup.exe that cannot be deleted --------------------------------
# With a key (the signed archive holds no setup.exe) and without (it holds
# one): a failure, nothing of the archive extracted, nothing started.
for keyed in yes no; do
  new_world
  mkdir -p "$DATA" "$WORLD/content/lib"
  echo library >"$WORLD/content/lib/lib.dll"
  if [ "$keyed" = no ]; then make_setup "$WORLD/content/lib/setup.exe" lib 3; fi
  (cd "$WORLD/content/lib" && zip -q -P "$PASS" ../lib_xx3.zip ./*)
  rm -r "$WORLD/content/lib"
  printf 'lib_xx3.zip\r\n' >"$WORLD/content/nuvraagglist.txt"
  if [ "$keyed" = yes ]; then
    "$PACK_BIN" build "$WORLD/content" "$PROG/$NAME" --sign "$KEYS/vendor/nuvra.key" >/dev/null
    printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >>"$XDG_CONFIG_HOME/Nuvra/settings.ini"
  else
    (cd "$WORLD/content" && zip -q -P "$PASS" "$PROG/$NAME" nuvraagglist.txt lib_xx3.zip)
  fi
  make_marker "$DATA/setup.exe" old-setup-ran
  chattr +i "$DATA/setup.exe"
  timeout "$LIMIT" "$PROG/setup_nuvra_zip" "/LOG=$WORLD/run.log" >"$OUT" 2>&1 </dev/null
  rc=$?
  chattr -i "$DATA/setup.exe"
  check_rc 2 "an old setup.exe that stays (key: $keyed)"
  check_out "| eliminazione \"C:\\nuvra\\setup.exe\": Operation not permitted"
  check_absent "$DATA/old-setup-ran"
  check_absent "$DATA/setup-runs.log"
  check_absent "$DATA/lib.dll"
  check_absent "$DATA/lib_xx3.zip"
done

# --- FIFOs in a file's place ------------------------------------------------
# A loose file swapped for a FIFO after the listing saw a file, and a FIFO
# where the folder manifest was: each refused at once, the run goes on and
# ends. strace holds the run after it looked at the file.
held_look() {  # held_look SECONDS PATH ARGS...
  local seconds=$1 path=$2
  shift 2
  timeout "$LIMIT" strace -f -o /dev/null -P "$path" -e trace=newfstatat,statx,stat,lstat \
    -e inject=newfstatat,statx,stat,lstat:delay_exit=$((seconds * 1000000)):when=1 \
    "$PROG/setup_nuvra_zip" "$@" >"$OUT" 2>&1 </dev/null
  rc=$?
}
# fifo_later PATH: the moment the run has begun its log, PATH becomes a FIFO.
fifo_later() {
  bash -c 'for _ in $(seq 1 6000); do [ -e "$2" ] && break; sleep 0.01; done
    sleep 0.5; rm -f "$1"; mkfifo "$1"' fifo "$1" "$WORLD/run.log" &
  swapper=$!
}

new_world
mkdir -p "$DATA"
echo dati >"$PROG/dati.txt"
echo altro >"$PROG/altro.txt"
fifo_later "$PROG/dati.txt"
held_look 3 "$PROG/dati.txt" /S "/LOG=$WORLD/run.log"
wait "$swapper"
check "loose FIFO: the run ended in time" test "$rc" -ne 124
check_rc 2 "a loose file swapped for a FIFO"
check "loose FIFO: it was a FIFO" test -p "$PROG/dati.txt"
check "loose FIFO: refused, named" grep -qF \
  'dati.txt" -> "C:\nuvra\dati.txt": non è un file regolare' "$WORLD/run.log"
check_file "$DATA/altro.txt" altro
check_absent "$DATA/dati.txt"

# A FIFO already there when the run lists the folder: one line of its own.
new_world
mkdir -p "$DATA"
mkfifo "$PROG/tubo.txt"
echo altro >"$PROG/altro.txt"
timeout "$LIMIT" "$PROG/setup_nuvra_zip" >"$OUT" 2>&1 </dev/null
rc=$?
check_rc 2 "a FIFO among the loose files"
check "listed FIFO: one line" test "$(grep -c 'tubo.txt": non è un file regolare$' "$OUT")" -eq 1
check_file "$DATA/altro.txt" altro

# A FIFO where the folder manifest is: every loose file is left, the
# manifest named.
new_world
mkdir -p "$DATA"
echo dati >"$PROG/dati.txt"
"$PACK_BIN" sign "$PROG" --key "$KEYS/vendor/nuvra.key" >/dev/null
printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >>"$XDG_CONFIG_HOME/Nuvra/settings.ini"
rm "$PROG/nuvrafirma_cartella.txt"
mkfifo "$PROG/nuvrafirma_cartella.txt"
timeout "$LIMIT" "$PROG/setup_nuvra_zip" /S "/LOG=$WORLD/run.log" >"$OUT" 2>&1 </dev/null
rc=$?
check "manifest FIFO: the run ended in time" test "$rc" -ne 124
check_rc 2 "the folder manifest swapped for a FIFO"
check "manifest FIFO: the loose file left, the manifest named" grep -qF \
  'dati.txt": file lasciato, nuvrafirma_cartella.txt non leggibile: non è un file regolare' \
  "$WORLD/run.log"
check_absent "$DATA/dati.txt"

# The vendor tool on a FIFO manifest: it says the files would be left, and
# ends.
timeout "$LIMIT" "$PACK_BIN" check "$PROG" --key "$KEYS/vendor/nuvra.pub" >"$WORLD/check.out" 2>&1
rc=$?
check "check on a FIFO manifest: ended in time" test "$rc" -ne 124
check_rc 1 "check on a FIFO manifest"
check "check on a FIFO manifest: the file would be left" grep -q '^would be left: dati.txt: ' \
  "$WORLD/check.out"

finish
