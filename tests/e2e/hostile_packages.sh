#!/bin/bash
# Packages and nested archives built to exhaust the disk, the memory or the
# time, or that lie about their layout, their sizes or their names
# (tests/shared/hostile_zip.py), through the Linux program: each is refused,
# or fails for the right reason, before anything is written; the data folder
# stays as it was and the temporary folder keeps nothing of it. Each is a
# line in the warning box, naming it and saying why, and exit 2. A run
# killed while it extracts leaves a folder that the next run deletes.
. "$(dirname "$0")/lib.sh"
require_commands python3 mount

HOSTILE=$(dirname "$0")/../shared/hostile_zip.py
NAME=Nuvra_upd_000012.nvup
PASS=$(password_for "$NAME")

# KIND EXIT REASON: what the log and the box say, in part. Every refusal is
# a failure: the box names the package (or the nested archive) and the
# reason, and the run ends with exit 2. deep-clash is a sound archive that
# cannot be written where it goes: the box names the path.
ROWS='
full-overlap     2 dati sovrapposti a quelli di un
quoted-overlap   2 dati sovrapposti a quelli di un
past-end         2 dati oltre la fine dell
local-name       2 nome diverso nell
long-deflate     2 archivio danneggiato (voce a.bin)
depth-over       2 oltre 128 cartelle di profondita
path-over        2 percorso oltre 32000 caratteri
count-lie        2 numero di voci diverso dalla directory centrale
count-lie-sized  2 numero di voci diverso dalla directory centrale
zip64-count-lie  2 numero di voci diverso dalla directory centrale
entry-disk       2 archivio su piu\x27 dischi non supportato (voce b.txt)
zip64-disk       2 archivio su piu\x27 dischi non supportato (voce b.txt)
descriptor-crc   2 descrittore dei dati diverso dalla directory centrale
descriptor-size  2 descrittore dei dati diverso dalla directory centrale
utf8-overlong    2 nome non in UTF-8 (voce a<C0><AF>.txt)
utf8-surrogate   2 nome non in UTF-8 (voce a<ED><A0><80>.txt)
size-wrap        2 dimensione dichiarata oltre quella di ogni file possibile
size-huge        2 dimensione dichiarata oltre quella di ogni file possibile
name-chars       2 "p|i*p?e<>.txt" (carattere non ammesso nel nome)
name-lf          2 "riga<0A>nuova.txt" (carattere non ammesso nel nome)
name-com         2 (nome di dispositivo)
name-short       2 "PROGRA~1/x.txt" (nome che Windows puo\x27 leggere come nome breve
deep-clash       2 esiste un file con lo stesso nome
'

winpath() { local p=${1//\//\\}; echo "Z:$p"; }  # a host path outside C:, in Windows form
tree_of() { (cd "$1" && find . -printf '%y %p %s\n' | sort); }
leftovers() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'rad*' | sort; }
# The sound package whose list names the nested archive lib_xx1.zip.
package_with_nested() {  # package_with_nested KIND
  mkdir -p "$WORLD/outer"
  printf 'lib_xx1.zip\r\n' >"$WORLD/outer/nuvraagglist.txt"
  python3 "$HOSTILE" "$1" "$WORLD/outer/lib_xx1.zip" "${2:-}"
  (cd "$WORLD/outer" && zip -q -P "$PASS" "$PROG/$NAME" nuvraagglist.txt lib_xx1.zip)
}
# check_refused WHAT EXIT REASON [REFUSED]: the run's exit code, its box and
# its log: one failure, a line of the box that says why, and the same error
# line in the log. REFUSED, when given, is what the line must name before the
# reason: the package or the nested archive refused.
literal() { sed 's/[.[\*^$/]/\\&/g' <<<"$1"; }  # a text as a basic regular expression
check_refused() {
  check_rc "$2" "$1"
  check "$1: the box says why" grep -q "^| estrazione \".*$(literal "${4:-}").*$(literal "$3")" "$OUT"
  check "$1: the error says why" grep -q "ERRORE estrazione .*$(literal "$3")" "$WORLD/run.log"
  # A sound archive that cannot be written is no refused archive: the line
  # names the path that could not be written.
  [ -n "${4:-}" ] || check "$1: a write failure, not a refusal" \
    test "$(grep -c 'ERRORE estrazione .*rifiutato' "$WORLD/run.log")" -eq 0
  check "$1: one failure, one line" test "$(grep -c ERRORE "$WORLD/run.log")" -eq 1 -a \
    "$(grep -c ' fine: 1 operazione non riuscita; esito 2$' "$WORLD/run.log")" -eq 1
}

while read -r kind code reason; do
  reason=$(printf '%b' "$reason")
  package_named="$NAME\": pacchetto rifiutato, " nested_named="lib_xx1.zip\": archivio rifiutato, "
  [ "$kind" = deep-clash ] && package_named= nested_named=
  # The package itself.
  new_world 'C:\nuvra\x.mdb'
  mkdir -p "$DATA"
  echo old >"$DATA/kept.txt"
  python3 "$HOSTILE" "$kind" "$PROG/$NAME" "$([ "$kind" = deep-clash ] && echo 2000)"
  before=$(tree_of "$DATA")
  run_program "/LOG=$WORLD/run.log"
  check_refused "package $kind" "$code" "$reason" "$package_named"
  check_equal "package $kind: the data folder is as it was" "$(tree_of "$DATA")" "$before"
  check_equal "package $kind: nothing left in the temporary folder" "$(leftovers)" ""

  # The same archive nested in a sound package.
  new_world 'C:\nuvra\x.mdb'
  mkdir -p "$DATA"
  echo old >"$DATA/kept.txt"
  package_with_nested "$kind" "$([ "$kind" = deep-clash ] && echo 2000)"
  before=$(tree_of "$DATA")
  run_program "/LOG=$WORLD/run.log"
  check_refused "nested $kind" "$code" "$reason" "$nested_named"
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
  run_program "/LOG=$WORLD/run.log"
  check_refused "package beyond the free space" 2 \
    "spazio su disco insufficiente: servono 67.108.873 byte, liberi "
  check_equal "package beyond the free space: the small volume is empty" "$(ls -A "$TMPDIR")" ""
  check_equal "package beyond the free space: nothing installed" "$(ls -A "$DATA")" ""

  new_world 'C:\nuvra\x.mdb'
  mkdir -p "$DATA"
  mount -t tmpfs -o size=1m tmpfs "$DATA"
  package_with_nested big 64
  run_program "/LOG=$WORLD/run.log"
  check_refused "nested beyond the free space" 2 \
    "spazio su disco insufficiente: servono 67.108.873 byte, liberi "
  check_equal "nested beyond the free space: only the list's copy" "$(ls -A "$DATA")" \
    nuvraagglist.txt

  # The nested archive's trial extraction, in the temporary folder, weighs
  # the same sizes against the same free space before it writes.
  new_world 'C:\nuvra\x.mdb'
  mkdir -p "$DATA"
  mount -t tmpfs -o size=1m tmpfs "$TMPDIR"
  package_with_nested big 64
  run_program "/LOG=$WORLD/run.log"
  check_refused "nested trial beyond the free space" 2 \
    "spazio su disco insufficiente: servono 67.108.873 byte, liberi "
  check_equal "nested trial beyond the free space: only the list's copy" "$(ls -A "$DATA")" \
    nuvraagglist.txt
  left=$(leftovers)
  # The trial's folder goes with the refusal, the package's when the run is
  # done with it.
  check "nested trial beyond the free space: nothing is left in the temporary folder" \
    test -z "$left"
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

# readme_package: the package in the program folder becomes a sound one
# that installs readme.txt.
readme_package() {
  mkdir -p "$WORLD/again"
  printf 'readme.txt\r\n' >"$WORLD/again/nuvraagglist.txt"
  echo readme >"$WORLD/again/readme.txt"
  (cd "$WORLD/again" && zip -q -P "$PASS" "$PROG/$NAME" nuvraagglist.txt readme.txt)
}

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
readme_package
run_program /S
check_rc 0 "the run after the kill"
after=$(leftovers)
check "the run after the kill deleted the killed run's folder and marker" \
  test -z "$(comm -12 <(echo "$killed") <(echo "$after"))"
check "the run after the kill leaves no folder of its own either" test -z "$after"
check_file "$DATA/readme.txt" readme

# A run killed while it extracts a nested archive for its trial: the trial's
# folder, which holds no update list, stays with its marker beside it until
# the next run, which deletes both.
new_world 'C:\nuvra\x.mdb'
mkdir -p "$DATA"
package_with_nested big-bare 256
"$PROG/setup_nuvra_zip" /S >"$OUT" 2>&1 </dev/null &
pid=$!
trial=
for _ in $(seq 1 400); do
  for written in $(find "$TMPDIR" -mindepth 2 -maxdepth 2 -name '.nvtmp-*' 2>/dev/null); do
    [ -f "$(dirname "$written")/nuvraagglist.txt" ] || trial=$(dirname "$written")
  done
  [ -n "$trial" ] && break
  sleep 0.05
done
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
check "killed in the trial: it was caught extracting" test -n "$trial"
check "killed in the trial: its folder and marker stay" test -d "$trial" -a -f "$trial.estrazione"
rm "$PROG/$NAME"
readme_package
run_program /S
check_rc 0 "the run after the kill in the trial"
check "the run after the kill deleted the trial's folder and marker" \
  test ! -e "$trial" -a ! -e "$trial.estrazione"

# A name that holds line ends and a log line of its own: the log and the box
# show them as codes, on the one line of the refusal.
new_world 'C:\nuvra\x.mdb'
mkdir -p "$DATA"
python3 "$HOSTILE" name-forge "$PROG/$NAME"
run_program "/LOG=$WORLD/run.log"
check_rc 2 "a name that forges a log line"
check "the forged line is not a line of the log" \
  test "$(grep -c '^2026-01-01 00:00:00 fine' "$WORLD/run.log")" -eq 0
check "the log's lines all begin with their time" \
  test "$(grep -cv '^[0-9-]* [0-9:]* ' "$WORLD/run.log")" -eq 0
check_out "| estrazione \"$(winpath "$PROG")\\$NAME\": pacchetto rifiutato, nome di voce non sicuro: \"a.txt<0D><0A>2026-01-01 00:00:00 fine: 0 operazioni non riuscite; esito 0<0D><0A>\" (unita' o flusso nel nome)"

finish
