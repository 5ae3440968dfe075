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

# Progress: one line on standard error that rewrites itself, only when
# standard error is a terminal (script(1) gives the program one) and the run
# shows itself. Standard output and input stay as they were.
progress_run() {  # progress_run OUT ARGS...: standard error, a terminal, goes to OUT
  local out=$1
  shift
  script -qefc "$(printf '%q ' "$PROG/setup_nuvra_zip" "$@") >$(printf '%q' "$WORLD/stdout.txt") </dev/null" \
    /dev/null >"$out" 2>&1
  rc=$?
}
new_world
prepare_data
(cd "$CONTENT" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
progress_run "$WORLD/tty.txt"
check_rc 0 "progress on a terminal"
# Every state of the line starts with a carriage return; its last one is the
# update list done, then the line ends before anything else.
tty_states=$(tr -d '\n' <"$WORLD/tty.txt" | tr '\r' '\n' | sed '/^$/d')
check "progress: the line rewrites itself" test "$(wc -l <<<"$tty_states")" -ge 3
check "progress: one line, ended once" test "$(tr -cd '\n' <"$WORLD/tty.txt" | wc -c)" -eq 1
check "progress: it reaches the end" \
  test "$(tail -n 1 <<<"$tty_states")" = "Installazione in corso... [##############################] 100%"
check "progress: partly filled on its way" grep -qE '\[#+\.+\] +[0-9]+%$' <<<"$tty_states"
check "progress: a marquee while setup.exe runs" grep -qF '<==>' <<<"$tty_states"
check "progress: the boxes still on standard output" grep -qxF '| Operazione conclusa' "$WORLD/stdout.txt"
new_world
prepare_data
(cd "$CONTENT" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
progress_run "$WORLD/tty.txt" /S
check_rc 0 "silent run on a terminal"
check "progress: nothing on a terminal with /S" test ! -s "$WORLD/tty.txt"
new_world
prepare_data
(cd "$CONTENT" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
"$PROG/setup_nuvra_zip" >"$WORLD/stdout.txt" 2>"$WORLD/stderr.txt" </dev/null
# shellcheck disable=SC2034  # read by check_rc
rc=$?
check_rc 0 "run with standard error not a terminal"
check "progress: nothing when standard error is no terminal" test ! -s "$WORLD/stderr.txt"
check_file "$DATA/readme.txt" readme

finish
