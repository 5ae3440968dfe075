#!/bin/bash
# Update packages installed end to end through the Linux program: packages
# made by zip, 7-Zip and nuvra_pack; plain, executable and nested-archive
# entries; hostile and broken packages.
. "$(dirname "$0")/lib.sh"

. "$(dirname "$0")/../shared/package_fixture.sh"
require_commands 7z python3

NAME=$PACKAGE_NAME
PASS=$(password_for "$NAME")
check "password of $NAME" test -n "$PASS"

make_content() { make_package_content "$1" "$PASS"; }
prepare_data() { prepare_package_data "$DATA"; }
version_of() { "$PACK_BIN" version "$1" | tail -n 1; }

check_installed() {  # check_installed WHAT [LOG]
  local what=$1
  check_rc 0 "$what"
  check_out '| Operazione conclusa'
  check_package_installed "$what" "$DATA" "$CONTENT" version_of "${2:-}"
  check_file "$DATA/setup-runs.log" run
  # The package was extracted into a fresh temporary folder, removed once
  # the run was done with it.
  check_equal "$what: no package folder left" "$(ls -d "$TMPDIR"/rad*.tmp 2>/dev/null)" ""
}

CONTENT=$WORLD/content-src
rm -rf "$CONTENT"
mkdir -p "$CONTENT"
make_content "$CONTENT"
# Kept beside the world, which each scenario makes anew: a folder of its own
# (never named through the world, which is gone by the time the exit trap
# removes this).
CONTENT_KEEP=$(mktemp -d /tmp/nuvra-e2e-content.XXXXXX)
cp -r "$CONTENT"/. "$CONTENT_KEEP"
trap 'cleanup_world; rm -rf "$CONTENT_KEEP"' EXIT
CONTENT=$CONTENT_KEEP

# 1. Traditional encryption, made by zip.
new_world
prepare_data
(cd "$CONTENT" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
run_program "/LOG=$WORLD/run.log"
check_installed "zip -P package" "$WORLD/run.log"
check "log tells the comparison" grep -q 'app.exe.*confronto 2: sostituito' "$WORLD/run.log"

# The same package again: the nested archive's release is installed already.
run_program
check_rc 0 "second run"
check_file "$DATA/setup-runs.log" run
check_equal "no package folder left by the second run" "$(ls -d "$TMPDIR"/rad*.tmp 2>/dev/null)" ""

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

# 4. A package made with the vendor's own password prefix, named in the
# settings: its password is that prefix and the digit sum, worked out here.
set_prefix() { printf '[Settings]\nprefissopacchetti=%s\n' "$1" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"; }
digit_sum() {  # the sum of the digits among characters 11 to 16 of a name
  local six=${1:10:6} sum=0 i
  for ((i = 0; i < 6; i++)); do
    case ${six:i:1} in [0-9]) sum=$((sum + ${six:i:1})) ;; esac
  done
  echo "$sum"
}
# The nested archives of such a package are made with the same password.
CUSTOM_PASS=Zqxwv$(digit_sum "$NAME")
check "custom password differs" test "$CUSTOM_PASS" != "$PASS"
CONTENT_DEFAULT=$CONTENT
CONTENT=$CONTENT_KEEP-custom
trap 'cleanup_world; rm -rf "$CONTENT_KEEP" "$CONTENT_KEEP-custom"' EXIT
mkdir -p "$CONTENT"
make_package_content "$CONTENT" "$CUSTOM_PASS"
new_world
set_prefix Zqxwv
prepare_data
(cd "$CONTENT" && zip -q -r -P "$CUSTOM_PASS" "$PROG/$NAME" .)
run_program "/LOG=$WORLD/run.log"
check_installed "package with a custom prefix" "$WORLD/run.log"
CONTENT=$CONTENT_DEFAULT
# 4. Many plain copies, made several at once: each file lands, several lines
# that copy onto one file take effect in the list's order (also when they
# name it in another case, of a non-ASCII letter too), and the log keeps the
# list's order. An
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
# A new file named in two cases of "é": one file, holding the last line's copy.
echo perché > "$MANY/perché.txt"
printf 'PERCHÉ.TXT\r\nperché.txt\r\n' >> "$MANY/nuvraagglist.txt"
(cd "$MANY" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
run_program "/LOG=$WORLD/many.log"
check_rc 0 "many plain copies"
all_new=1
for i in $(seq 1 60); do [ "$(cat "$DATA/f$i.txt")" = "nuovo $i" ] || all_new=0; done
check "every plain copy landed" test "$all_new" -eq 1
check "executable among the copies installed" cmp -s "$MANY/app.exe" "$DATA/app.exe"
check_file "$DATA/sub/dup.txt" seconda  # the last of four lines onto it
check "no second file in another case" test "$(find "$DATA" -iname dup.txt | wc -l)" -eq 1
check "one file for two cases of a non-ASCII letter" \
  test "$(find "$DATA" -maxdepth 1 \( -name 'PERCH*' -o -name 'perch*' \) | wc -l)" -eq 1
check_file "$(find "$DATA" -maxdepth 1 \( -name 'PERCH*' -o -name 'perch*' \) | head -n 1)" perché
grep -o 'elenco, riga [0-9]*' "$WORLD/many.log" | grep -o '[0-9]*$' > "$WORLD/many.order"
check "log in the list's order" sort -n -c "$WORLD/many.order"
check "log names every line" test "$(wc -l < "$WORLD/many.order")" -eq 67
check "no leftover temporary names" test -z "$(find "$DATA" -name '.nvtmp-*')"

# Packages that must change nothing outside their temporary folder. One that
# is refused is a line of the warning box that names it and says why (TOLD,
# in part), and exit 2; a name that breaks the rule is no package: exit 0.
hostile() {  # hostile WHAT [TOLD]: $PROG/$NAME is in place
  local what=$1 told=${2:-}
  mkdir -p "$DATA"
  echo keep > "$DATA/readme.txt"
  run_program
  if [ -n "$told" ]; then
    check_rc 2 "$what"
    check "$what: the box names the package and says why" \
      grep -qF "| estrazione \"Z:${PROG//\//\\}\\$NAME\": pacchetto rifiutato, $told" "$OUT"
  else
    check_rc 0 "$what"
  fi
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
  hostile "entry $entry" "nome di voce non sicuro: "
done

new_world
(cd "$CONTENT" && zip -q -r -P wrong "$PROG/$NAME" .)
hostile "wrong password" "password errata"

# With another prefix set, a package made with the built-in one stays shut.
new_world
set_prefix Zqxwv
(cd "$CONTENT" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
hostile "built-in prefix while another is set" "password errata"

new_world
(cd "$CONTENT" && zip -q -r -P "$PASS" "$WORLD/full.zip" .)
head -c $(($(stat -c %s "$WORLD/full.zip") / 2)) "$WORLD/full.zip" > "$PROG/$NAME"
hostile "truncated package" "non e' un archivio zip"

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
check "progress: it reaches the end of the copies" test "$(tail -n 1 <<<"$tty_states")" = \
  "Installazione in corso... copia dei file dell'elenco [##############################] 100%"
check "progress: partly filled on its way" grep -qE '\[#+\.+\] +[0-9]+%$' <<<"$tty_states"
# Each phase says what the bar follows, and the bar starts again with it.
check "progress: the extraction named first" \
  grep -qE "^Installazione in corso\.\.\. estrazione del pacchetto \[" <<<"$(head -n 1 <<<"$tty_states")"
check "progress: the extraction ends full" grep -qxF \
  "Installazione in corso... estrazione del pacchetto [##############################] 100%" <<<"$tty_states"
check "progress: the copies start empty" grep -qxF \
  "Installazione in corso... copia dei file dell'elenco [..............................]   0%" <<<"$tty_states"
check "progress: the copies follow the extraction" test \
  "$(grep -n 'copia dei file' <<<"$tty_states" | head -n 1 | cut -d: -f1)" -gt \
  "$(grep -n 'estrazione del pacchetto' <<<"$tty_states" | tail -n 1 | cut -d: -f1)"
check "progress: a marquee while setup.exe runs, named" \
  grep -qE '^Installazione in corso\.\.\. setup\.exe in esecuzione \[\.+<==>\.+\]  \.\.\.$' <<<"$tty_states"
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
