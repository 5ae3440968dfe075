#!/bin/bash
# Update packages installed end to end through the Linux program: packages
# made by zip, 7-Zip and nuvra_pack; plain, executable and nested-archive
# entries; hostile and broken packages.
. "$(dirname "$0")/lib.sh"

NAME=Nuvra_upd_000012.nvup   # digit sum 3
PASS=$(password_for "$NAME")
check "password of $NAME" test -n "$PASS"

# The content of a package: an update list and the files it names.
make_content() {  # make_content DIR
  local d=$1
  mkdir -p "$d/nested" "$d/doc"
  printf '# aggiornamento\r\n\r\nreadme.txt\r\n   # indented comment\r\n' > "$d/nuvraagglist.txt"
  printf 'app.exe,2.0.0.0\r\nold.exe,1.0.0.0\r\nnew.exe,3.0.0\r\nbad.exe,1.2\r\n' >> "$d/nuvraagglist.txt"
  printf 'lib_xx3.zip\r\ntools_xx2.zip,,$dati\\tools\r\nguide.txt,, $DATI\\doc \r\nnote.txt,1,\r\n' >> "$d/nuvraagglist.txt"
  echo readme > "$d/readme.txt"
  echo guide > "$d/guide.txt"
  echo note > "$d/note.txt"
  make_pe "$d/app.exe" 2.0.0.0
  make_pe "$d/old.exe" 1.0.0.0
  make_pe "$d/new.exe" 3.0.0
  make_pe "$d/bad.exe" 9.0.0.0
  make_setup "$d/nested/setup.exe" lib 3
  echo library > "$d/nested/lib.dll"
  (cd "$d/nested" && zip -q -P "$PASS" ../lib_xx3.zip setup.exe lib.dll)
  rm -rf "$d/nested"
  echo tool > "$d/tool.txt"
  (cd "$d" && zip -q -P "$PASS" tools_xx2.zip tool.txt && rm tool.txt)
}

# The data folder before the update: older and newer executables, an old
# setup.exe that must be deleted before the nested archive is extracted.
prepare_data() {
  mkdir -p "$DATA/doc"
  make_pe "$DATA/app.exe" 1.0.0.0
  make_pe "$DATA/old.exe" 1.5.0.0
  printf '#!/bin/sh\necho old >> "$(dirname "$0")/old-setup-ran"\n' > "$DATA/setup.exe"
  chmod +x "$DATA/setup.exe"
}

check_installed() {  # check_installed WHAT
  local what=$1
  check_rc 0 "$what"
  check_out '| Operazione conclusa'
  check_file "$DATA/readme.txt" readme
  check_file "$DATA/doc/guide.txt" guide
  check_file "$DATA/note.txt" note
  check "$what: list copied" cmp -s "$CONTENT/nuvraagglist.txt" "$DATA/nuvraagglist.txt"
  check "$what: older app.exe replaced" cmp -s "$CONTENT/app.exe" "$DATA/app.exe"
  check "$what: newer old.exe kept" test "$("$PACK_BIN" version "$DATA/old.exe" | tail -n 1)" = 1.5.0.0
  check "$what: missing new.exe installed" cmp -s "$CONTENT/new.exe" "$DATA/new.exe"
  check_absent "$DATA/bad.exe"  # "1.2" is no version: never installed
  check_file "$DATA/lib.dll" library
  check_file "$DATA/lib.txt" "$(printf '3\r')"
  check_file "$DATA/setup-runs.log" run
  check_absent "$DATA/old-setup-ran"
  check_absent "$DATA/lib_xx3.zip"
  check_absent "$DATA/tools_xx2.zip"
  check_file "$DATA/tools/tool.txt" tool  # extracted into its own destination
  # The package was extracted into a fresh temporary folder, left in place.
  check "$what: temporary folder kept" test -f "$(ls -d "$TMPDIR"/rad*.tmp | head -n 1)/nuvraagglist.txt"
}

CONTENT=$WORLD/content-src
rm -rf "$CONTENT"
mkdir -p "$CONTENT"
make_content "$CONTENT"
cp -r "$CONTENT" "$WORLD/../nuvra-e2e-content.$$"
CONTENT_KEEP=$WORLD/../nuvra-e2e-content.$$
trap 'cleanup_world; rm -rf "$CONTENT_KEEP"' EXIT
CONTENT=$CONTENT_KEEP

# 1. Traditional encryption, made by zip.
new_world
prepare_data
(cd "$CONTENT" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
run_program "/LOG=$WORLD/run.log"
check_installed "zip -P package"
check "log tells the comparison" grep -q 'app.exe.*confronto 2: sostituito' "$WORLD/run.log"

# The same package again: the nested archive's release is installed already.
run_program
check_rc 0 "second run"
check_file "$DATA/setup-runs.log" run
check "two temporary folders" test "$(ls -d "$TMPDIR"/rad*.tmp | wc -l)" -eq 2

# 2. AES-256, made by 7-Zip.
new_world
prepare_data
(cd "$CONTENT" && 7z a -bd -tzip -mem=AES256 -p"$PASS" "$PROG/$NAME" . > /dev/null)
run_program
check_installed "7z AES-256 package"

# 3. Made by nuvra_pack.
new_world
prepare_data
"$PACK_BIN" build "$CONTENT" "$PROG/$NAME" > "$WORLD/build.out" 2>&1
check "nuvra_pack build" test -f "$PROG/$NAME"
run_program
check_installed "nuvra_pack package"

# 4. Many plain copies, made several at once: each file lands, several lines
# that copy onto one file take effect in the list's order (also when they
# name it in another case), and the log keeps the list's order. An
# executable line in the middle, and the end of the list, close a batch.
new_world
MANY=$WORLD/many-src
mkdir -p "$MANY/sub" "$DATA/sub"
: > "$MANY/nuvraagglist.txt"
for i in $(seq 1 60); do
  echo "nuovo $i" > "$MANY/f$i.txt"
  echo "vecchio $i" > "$DATA/f$i.txt"
  printf 'f%s.txt\r\n' "$i" >> "$MANY/nuvraagglist.txt"
  if [ "$i" -eq 30 ]; then printf 'app.exe,2.0.0.0\r\n' >> "$MANY/nuvraagglist.txt"; fi
done
make_pe "$MANY/app.exe" 2.0.0.0
echo prima > "$MANY/dup.txt"
echo seconda > "$MANY/sub/dup.txt"
echo vecchio > "$DATA/sub/dup.txt"
# shellcheck disable=SC2016  # the list's own placeholders, not the shell's
printf 'dup.txt,,$DATI\\sub\r\nsub\\dup.txt\r\nDUP.TXT,,$dati\\SUB\r\nSub\\Dup.txt\r\n' >> "$MANY/nuvraagglist.txt"
(cd "$MANY" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
run_program "/LOG=$WORLD/many.log"
check_rc 0 "many plain copies"
all_new=1
for i in $(seq 1 60); do [ "$(cat "$DATA/f$i.txt")" = "nuovo $i" ] || all_new=0; done
check "every plain copy landed" test "$all_new" -eq 1
check "executable among the copies installed" cmp -s "$MANY/app.exe" "$DATA/app.exe"
check_file "$DATA/sub/dup.txt" seconda  # the last of four lines onto it
check "no second file in another case" test "$(find "$DATA" -iname dup.txt | wc -l)" -eq 1
grep -o 'elenco, riga [0-9]*' "$WORLD/many.log" | grep -o '[0-9]*$' > "$WORLD/many.order"
check "log in the list's order" sort -n -c "$WORLD/many.order"
check "log names every line" test "$(wc -l < "$WORLD/many.order")" -eq 65
check "no leftover temporary names" test -z "$(find "$DATA" -name '.nvtmp-*')"

# Packages that must change nothing outside their temporary folder.
hostile() {  # hostile WHAT: $PROG/$NAME is in place
  local what=$1
  mkdir -p "$DATA"
  echo keep > "$DATA/readme.txt"
  run_program
  check_rc 0 "$what"
  check_out '| Operazione conclusa'
  check_file "$DATA/readme.txt" keep
  check_absent "$DATA/nuvraagglist.txt"
  check "$what: nothing escaped" test -z "$(find "$WORLD" -name 'evil*' -not -path "$WORLD/tmp/rad*")"
}
evil_zip() {  # evil_zip OUT ENTRY...: entries with the given stored names
  python3 - "$@" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("nuvraagglist.txt", "readme.txt\r\n")
    z.writestr("readme.txt", "evil\n")
    for name in sys.argv[2:]:
        z.writestr(zipfile.ZipInfo(name), "evil\n")
PY
}
for entry in ../evil.txt '..\evil.txt' /tmp/evil.txt 'C:\evil.txt' 'a/../../evil.txt'; do
  new_world
  evil_zip "$PROG/$NAME" "$entry"
  hostile "entry $entry"
done

new_world
(cd "$CONTENT" && zip -q -r -P wrong "$PROG/$NAME" .)
hostile "wrong password"

new_world
(cd "$CONTENT" && zip -q -r -P "$PASS" "$WORLD/full.zip" .)
head -c $(($(stat -c %s "$WORLD/full.zip") / 2)) "$WORLD/full.zip" > "$PROG/$NAME"
hostile "truncated package"

new_world
(cd "$CONTENT" && zip -q -r -P "$PASS" "$PROG/Nuvra_upd_00012.nvup" .)
hostile "name of 20 characters"
check "no temporary folder for a refused name" test -z "$(ls "$TMPDIR")"

finish
