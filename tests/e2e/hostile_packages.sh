#!/bin/bash
# Packages and nested archives built to exhaust the disk, the memory or the
# time (tests/shared/hostile_zip.py), through the Linux program: each is
# refused, or fails for the right reason, before anything is written; the
# data folder stays as it was and the temporary folder keeps nothing of it.
# A run killed while it extracts leaves a folder that the next run deletes.
. "$(dirname "$0")/lib.sh"
require_commands python3 mount

HOSTILE=$(dirname "$0")/../shared/hostile_zip.py
NAME=Nuvra_upd_000012.nvup
PASS=$(password_for "$NAME")

# KIND EXIT REASON: what the log or the box says, in part.
ROWS='
full-overlap   0 dati sovrapposti a quelli di un
quoted-overlap 0 dati sovrapposti a quelli di un
past-end       0 dati oltre la fine dell
local-name     0 nome diverso nell
long-deflate   0 archivio danneggiato (voce a.bin)
depth-over     0 oltre 128 cartelle di profondita
path-over      0 percorso oltre 32000 caratteri
deep-clash     2 esiste un file con lo stesso nome
'

tree_of() { (cd "$1" && find . -printf '%y %p %s\n' | sort); }
leftovers() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'rad*' | sort; }
# The sound package whose list names the nested archive lib_xx1.zip.
package_with_nested() {  # package_with_nested KIND
  mkdir -p "$WORLD/outer"
  printf 'lib_xx1.zip\r\n' >"$WORLD/outer/nuvraagglist.txt"
  python3 "$HOSTILE" "$1" "$WORLD/outer/lib_xx1.zip" "${2:-}"
  (cd "$WORLD/outer" && zip -q -P "$PASS" "$PROG/$NAME" nuvraagglist.txt lib_xx1.zip)
}
# check_refused WHAT EXIT REASON: the run's exit code, and its log (the run
# is silent): a failure (exit 2) is an error line that says why, a refusal
# a line of its own and no error.
check_refused() {
  check_rc "$2" "$1"
  if [ "$2" = 2 ]; then
    check "$1: the error says why" grep -q "ERRORE estrazione .*$(sed 's/[.[\*^$/]/\\&/g' <<<"$3")" \
      "$WORLD/run.log"
  else
    check "$1: the log says why" grep -qF -- "$3" "$WORLD/run.log"
    check "$1: no error" test "$(grep -c ERRORE "$WORLD/run.log")" -eq 0
  fi
}

while read -r kind code reason; do
  # The package itself.
  new_world 'C:\nuvra\x.mdb'
  mkdir -p "$DATA"
  echo old >"$DATA/kept.txt"
  python3 "$HOSTILE" "$kind" "$PROG/$NAME" "$([ "$kind" = deep-clash ] && echo 2000)"
  before=$(tree_of "$DATA")
  run_program /S "/LOG=$WORLD/run.log"
  check_refused "package $kind" "$code" "$reason"
  check_equal "package $kind: the data folder is as it was" "$(tree_of "$DATA")" "$before"
  check_equal "package $kind: nothing left in the temporary folder" "$(leftovers)" ""

  # The same archive nested in a sound package.
  new_world 'C:\nuvra\x.mdb'
  mkdir -p "$DATA"
  echo old >"$DATA/kept.txt"
  package_with_nested "$kind" "$([ "$kind" = deep-clash ] && echo 2000)"
  before=$(tree_of "$DATA")
  run_program /S "/LOG=$WORLD/run.log"
  check_refused "nested $kind" "$code" "$reason"
  check_equal "nested $kind: the data folder holds only the list's copy" \
    "$(tree_of "$DATA" | grep -v ' ./nuvraagglist.txt ')" "$before"
done < <(grep -v '^[[:space:]]*$' <<<"$ROWS")

# Declared sizes beyond the free space: a 64 MiB entry in 64 KiB of archive,
# with the temporary folder (the package) or the data folder (a nested
# archive) on a 1 MiB volume.
new_world 'C:\nuvra\x.mdb'
mkdir -p "$DATA"
if mount -t tmpfs -o size=1m tmpfs "$TMPDIR"; then
  python3 "$HOSTILE" big "$PROG/$NAME" 64
  run_program /S "/LOG=$WORLD/run.log"
  check_refused "package beyond the free space" 2 \
    "spazio su disco insufficiente: servono 67.108.873 byte, liberi "
  check_equal "package beyond the free space: the small volume is empty" "$(ls -A "$TMPDIR")" ""
  check_equal "package beyond the free space: nothing installed" "$(ls -A "$DATA")" ""

  new_world 'C:\nuvra\x.mdb'
  mkdir -p "$DATA"
  mount -t tmpfs -o size=1m tmpfs "$DATA"
  package_with_nested big 64
  run_program /S "/LOG=$WORLD/run.log"
  check_refused "nested beyond the free space" 2 \
    "spazio su disco insufficiente: servono 67.108.873 byte, liberi "
  check_equal "nested beyond the free space: only the list's copy" "$(ls -A "$DATA")" \
    nuvraagglist.txt
else
  fail "mounting a small tmpfs needs root's mount rights"
fi

# List lines that name files beside the package's folder, where another user
# may have planted them: refused, with or without a key, and the rest of the
# list carried out.
new_world 'C:\nuvra\x.mdb'
mkdir -p "$DATA" "$WORLD/listed" "$WORLD/nested"
echo planted >"$TMPDIR/planted.txt"
make_setup "$WORLD/nested/setup.exe" lib 5
(cd "$WORLD/nested" && zip -q -P "$PASS" "$TMPDIR/lib_xx5.zip" setup.exe)
printf '..\\planted.txt\r\nreadme.txt\r\nsub\\..\\..\\lib_xx5.zip\r\n' >"$WORLD/listed/nuvraagglist.txt"
echo readme >"$WORLD/listed/readme.txt"
(cd "$WORLD/listed" && zip -q -P "$PASS" "$PROG/$NAME" nuvraagglist.txt readme.txt)
run_program /S "/LOG=$WORLD/run.log"
check_rc 2 "list lines outside the package"
check "the first line is refused, named" grep -qF \
  'ERRORE elenco, riga 1 "..\planted.txt": file fuori dalla cartella del pacchetto' "$WORLD/run.log"
check "the third line is refused, named" grep -qF \
  'ERRORE elenco, riga 3 "sub\..\..\lib_xx5.zip": file fuori dalla cartella del pacchetto' \
  "$WORLD/run.log"
check_absent "$DATA/planted.txt"
check_absent "$DATA/setup.exe"
check_absent "$DATA/setup-runs.log"
check_file "$DATA/readme.txt" readme

# A run killed while it extracts: its folder stays, with the marker beside
# it, until the next run, which deletes both before it extracts anew.
new_world 'C:\nuvra\x.mdb'
mkdir -p "$DATA"
python3 "$HOSTILE" big "$PROG/$NAME" 256
"$PROG/setup_nuvra_zip" /S >"$OUT" 2>&1 </dev/null &
pid=$!
for _ in $(seq 1 200); do
  [ -n "$(find "$TMPDIR" -mindepth 2 -name '.nvtmp-*' 2>/dev/null)" ] && break
  sleep 0.05
done
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
killed=$(leftovers)
check "killed: its folder and marker stay" \
  test "$(grep -c '\.tmp$' <<<"$killed")" -eq 1 -a "$(grep -c '\.tmp\.estrazione$' <<<"$killed")" -eq 1
rm "$PROG/$NAME"
mkdir -p "$WORLD/again"
printf 'readme.txt\r\n' >"$WORLD/again/nuvraagglist.txt"
echo readme >"$WORLD/again/readme.txt"
(cd "$WORLD/again" && zip -q -P "$PASS" "$PROG/$NAME" nuvraagglist.txt readme.txt)
run_program /S
check_rc 0 "the run after the kill"
after=$(leftovers)
check "the run after the kill deleted the killed run's folder and marker" \
  test -z "$(comm -12 <(echo "$killed") <(echo "$after"))"
check "the run after the kill keeps its own folder only" \
  test "$(grep -c . <<<"$after")" -eq 1 -a -f "$(head -n 1 <<<"$after")/readme.txt"

finish
