#!/bin/bash
# nuvra_pack password, build and check. Packages made by nuvra_pack are read
# back by 7-Zip; packages that check must refuse are made by zip.
# Usage: pack_tool_test.sh PATH_TO_NUVRA_PACK
# $DATI and $PRG in single quotes are list placeholders, not shell variables.
# shellcheck disable=SC2016
set -u
export LC_ALL=C

PACK=$(readlink -f "$1")
W=$(mktemp -d /tmp/nuvra-pack-test-XXXXXX)
trap 'rm -rf "$W"' EXIT
export HOME=$W/home XDG_CONFIG_HOME=$W/config XDG_DATA_HOME=$W/share TMPDIR=$W/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Nuvra" "$TMPDIR" "$W/out"
OUT=$W/stdout.txt
ERR=$W/stderr.txt

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
  echo "  stdout:" && sed 's/^/    /' "$OUT"
  echo "  stderr:" && sed 's/^/    /' "$ERR"
}
pack() {  # pack ARGS...: runs nuvra_pack; sets $rc
  "$PACK" "$@" > "$OUT" 2> "$ERR" < /dev/null
  rc=$?
}
expect_rc() { if [ "$rc" -eq "$1" ]; then pass; else fail "$2: exit code $rc, expected $1"; fi; }
out_has() { if grep -qF -- "$1" "$OUT"; then pass; else fail "stdout lacks: $1"; fi; }
out_lacks() { if grep -qF -- "$1" "$OUT"; then fail "stdout has: $1"; else pass; fi; }
err_has() { if grep -qF -- "$1" "$ERR"; then pass; else fail "stderr lacks: $1"; fi; }
err_lacks() { if grep -qF -- "$1" "$ERR"; then fail "stderr has: $1"; else pass; fi; }
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}

# The rule, worked out here on its own: the name is trimmed of spaces and
# must have 21 characters; the password is the prefix followed by the sum of
# the decimal digits among characters 11 to 16.
expected_password() {  # PREFIX NAME
  local name=${2##*/} sum=0 i c
  name=${name#"${name%%[! ]*}"}
  name=${name%"${name##*[! ]}"}
  for ((i = 10; i < 16; i++)); do
    c=${name:i:1}
    case $c in [0-9]) sum=$((sum + c)) ;; esac
  done
  printf '%s%d\n' "$1" "$sum"
}

# --- password -------------------------------------------------------------------
DEFAULT_PREFIX=Qrvzt
for name in Nuvra_agg_001002.nvup Nuvra_agg_999999.nvup Nuvra_agg_abcdef.nvup \
  "  Prezzi_v2_7x8y9z.NVUP  " /srv/pacchetti/Nuvra_agg_12a4b9.nvup; do
  pack password "$name"
  expect_rc 0 "password \"$name\""
  check "password \"$name\"" test "$(cat "$OUT")" = "$(expected_password $DEFAULT_PREFIX "$name")"
done
pack password Nuvra_agg_999999.nvup
check "six nines give 54" test "$(cat "$OUT")" = "${DEFAULT_PREFIX}54"

printf '[Settings]\nprefissopacchetti=Zebra\n' > "$XDG_CONFIG_HOME/Nuvra/settings.ini"
pack password Nuvra_agg_314159.nvup
check "prefix from the settings" test "$(cat "$OUT")" = "$(expected_password Zebra Nuvra_agg_314159.nvup)"
rm "$XDG_CONFIG_HOME/Nuvra/settings.ini"

for name in Nuvra_agg_01002.nvup Nuvra_agg_0010022.nvup ""; do
  pack password "$name"
  expect_rc 1 "password of the bad name \"$name\""
  err_has "exactly 21"
  check "no password printed for \"$name\"" test ! -s "$OUT"
done
pack password Nuvra_agg_001002.pack
expect_rc 0 "password of a name with another extension"
err_has "only picks up packages whose extension is .nvup"
check "password of a name with another extension" test "$(cat "$OUT")" = "${DEFAULT_PREFIX}3"

# --- build and check round trips ---------------------------------------------------
NAME=Nuvra_agg_001002.nvup
PASS=$(expected_password $DEFAULT_PREFIX $NAME)
SRC=$W/src
mkdir -p "$SRC/sub/deep" "$SRC/empty" "$W/nested"
printf '# Nuvra 1.1\r\n\r\nleggimi.txt\r\nNuvra.exe,1.1.0.0\r\nreport_xx2.zip,,$DATI\\Report\r\nsub\\deep\\dati.bin,,$PRG\r\n' \
  > "$SRC/nuvraagglist.txt"
echo "Leggimi" > "$SRC/leggimi.txt"
printf '#!/bin/sh\necho nuvra\n' > "$SRC/Nuvra.exe"
chmod 755 "$SRC/Nuvra.exe"
head -c 300000 /dev/urandom > "$SRC/sub/deep/dati.bin"
: > "$SRC/vuoto.txt"
printf '#!/bin/sh\n' > "$W/nested/setup.exe"
(cd "$W/nested" && zip -q -P "$PASS" "$SRC/report_xx2.zip" setup.exe)

for mode in aes zipcrypto; do
  pkg=$W/out/$mode/$NAME
  mkdir -p "$W/out/$mode"
  if [ $mode = aes ]; then pack build "$SRC" "$pkg"; else pack build "$SRC" "$pkg" --zipcrypto; fi
  expect_rc 0 "build ($mode)"
  err_lacks "warning"
  out_lacks "$PASS"  # the password is never shown, but by the password command
  check "build wrote the package ($mode)" test -f "$pkg"
  check "nothing left beside the package ($mode)" test "$(ls -A "$W/out/$mode")" = "$NAME"

  # What 7-Zip sees: the encryption asked for, on every file.
  methods=$(7z l -slt "$pkg" | sed -n 's/^Method = //p' | grep -v '^Store$' | sort -u)
  if [ $mode = aes ]; then
    check "AES-256 on every file" test -z "$(echo "$methods" | grep -v '^AES-256')"
  else
    check "ZipCrypto on every file" test -z "$(echo "$methods" | grep -v '^ZipCrypto')"
  fi

  # An independent reader gets the folder back: files, empty folder, modes.
  rm -rf "$W/x"
  check "7z extracts the package ($mode)" 7z x -bd -y -p"$PASS" -o"$W/x" "$pkg" > /dev/null
  check "same content ($mode)" diff -r "$SRC" "$W/x"
  check "empty folder kept ($mode)" test -d "$W/x/empty"
  check "execute bit kept ($mode)" test -x "$W/x/Nuvra.exe"

  pack check "$pkg"
  expect_rc 0 "check ($mode)"
  out_has "6 files verified"
  out_lacks "$PASS"
  out_has "line 1: comment, skipped"
  out_has "line 2: blank, skipped"
  out_has 'line 3: copy "leggimi.txt" to $DATI'
  out_has 'line 4: executable "Nuvra.exe", version 1.1.0.0'
  out_has 'line 5: nested archive "report_xx2.zip": base "report", release 2: extracted to $DATI\Report'
  out_has 'line 6: copy "sub\deep\dati.bin" to $PRG'
  out_has "would install"
  err_lacks "warning"
done

# A rebuild replaces the package.
echo "Leggimi, nuovo" > "$SRC/leggimi.txt"
pack build "$SRC" "$W/out/aes/$NAME"
expect_rc 0 "rebuild"
rm -rf "$W/x"
7z x -bd -y -p"$PASS" -o"$W/x" "$W/out/aes/$NAME" > /dev/null
check "rebuild replaced the package" diff "$SRC/leggimi.txt" "$W/x/leggimi.txt"

# --- check refuses what the updater would not install -----------------------------------
GOOD=$W/out/aes/$NAME
cp "$GOOD" "$W/out/Nuvra_agg_01002.nvup"
pack check "$W/out/Nuvra_agg_01002.nvup"
expect_rc 1 "check of a 20-character name"
err_has "exactly 21"

mkdir -p "$W/renamed"
cp "$GOOD" "$W/renamed/Nuvra_agg_001003.nvup"  # built for another password
pack check "$W/renamed/Nuvra_agg_001003.nvup"
expect_rc 1 "check of a package built for another name"
err_has "password errata"

mkdir -p "$W/other"
(cd "$SRC" && zip -q -r -P Altra9 "$W/other/$NAME" .)
pack check "$W/other/$NAME"
expect_rc 1 "check of a package with another password"
err_has "password errata"

mkdir -p "$W/nolist" "$W/nolist_src"
cp "$SRC/leggimi.txt" "$W/nolist_src/"
(cd "$W/nolist_src" && zip -q -r -P "$PASS" "$W/nolist/$NAME" .)
pack check "$W/nolist/$NAME"
expect_rc 1 "check of a package without a list"
err_has "no nuvraagglist.txt"

mkdir -p "$W/corrupt"
cp "$GOOD" "$W/corrupt/$NAME"
size=$(stat -c %s "$W/corrupt/$NAME")
printf '\xff' | dd of="$W/corrupt/$NAME" bs=1 seek=$((size / 2)) conv=notrunc status=none
pack check "$W/corrupt/$NAME"
expect_rc 1 "check of a damaged package"
err_has "archivio danneggiato"

mkdir -p "$W/hostile"
python3 - "$W/hostile/$NAME" << 'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("nuvraagglist.txt", "evil.txt\r\n")
    z.writestr("../evil.txt", "fuori")
PY
pack check "$W/hostile/$NAME"
expect_rc 1 "check of a package with an entry outside its folder"
err_has "non sicuro"
check "nothing written outside" test ! -e "$TMPDIR/evil.txt" -a ! -e "$W/evil.txt"

pack check "$W/out/Nuvra_agg_777777.nvup"
expect_rc 1 "check of a missing package"

# --- build refuses ------------------------------------------------------------------------------
pack build "$SRC" "$W/out/Nuvra_agg_1.nvup"
expect_rc 1 "build with a bad name"
err_has "exactly 21"
check "no package for a bad name" test ! -e "$W/out/Nuvra_agg_1.nvup"

pack build "$W/nolist_src" "$W/out/Nuvra_agg_000001.nvup"
expect_rc 1 "build of a folder without a list"
err_has "no nuvraagglist.txt"
check "no package without a list" test ! -e "$W/out/Nuvra_agg_000001.nvup"

pack build "$SRC" "$SRC/$NAME"
expect_rc 1 "build into the folder being packed"
check "nothing written into the folder" test ! -e "$SRC/$NAME"

mkdir -p "$W/device"
cp "$SRC/nuvraagglist.txt" "$W/device/"
echo x > "$W/device/NUL.txt"  # a device on Windows, in every folder
pack build "$W/device" "$W/out/Nuvra_agg_000003.nvup"
expect_rc 1 "build of a file name the updater refuses"
err_has "non sicuro"
check "no package with a refused name" test ! -e "$W/out/Nuvra_agg_000003.nvup"
check "no temporary package left" test -z "$(find "$W/out" -name '.*.tmp')"

pack build "$SRC"
expect_rc 2 "build without a package"

# --- build warns about list lines the updater would skip or could not carry out -----------------
WARN=$W/warn
mkdir -p "$WARN"
printf '# prova\r\npresente.txt\r\nassente.txt\r\nNuovo.exe,1.2\r\nVecchio.exe\r\nmodulo.zip\r\naltro_xx3.zip,,$DATI\\Altro\r\nzero_xx0.zip\r\nBuono.exe,2.0.0.1\r\n' \
  > "$WARN/nuvraagglist.txt"
for f in presente.txt Nuovo.exe Vecchio.exe modulo.zip Buono.exe; do echo "$f" > "$WARN/$f"; done
(cd "$W/nested" && zip -q -P Altra9 "$WARN/altro_xx3.zip" setup.exe)  # not the package's password
(cd "$W/nested" && zip -q -P "$PASS" "$WARN/zero_xx0.zip" setup.exe)
pack build "$WARN" "$W/out/$NAME"
expect_rc 0 "build with list problems"
check "package written despite the warnings" test -f "$W/out/$NAME"
err_has 'warning: line 3: "assente.txt" is not in the package'
err_has 'warning: line 4: executable "Nuovo.exe" has the version "1.2", which is not valid'
err_has 'warning: line 5: executable "Vecchio.exe" has no version'
err_has 'warning: line 6: nested archive "modulo.zip" has no release number'
err_has "warning: line 7: nested archive \"altro_xx3.zip\" cannot be extracted with the package's password"
err_has 'warning: line 8: nested archive "zero_xx0.zip" has the release 0'
for n in 1 2 9; do err_lacks "warning: line $n:"; done
check "one warning per problem" test "$(grep -c '^warning: line' "$ERR")" -eq 6

# check reports the same problems for the same package.
pack check "$W/out/$NAME"
expect_rc 0 "check of a package with list problems"
check "check warns as build did" test "$(grep -c '^warning: line' "$ERR")" -eq 6
out_has 'line 9: executable "Buono.exe", version 2.0.0.1'

LF=$W/lf
mkdir -p "$LF"
printf 'a.txt\nb.txt\n' > "$LF/nuvraagglist.txt"
echo a > "$LF/a.txt"
echo b > "$LF/b.txt"
pack build "$LF" "$W/out/Nuvra_agg_000002.nvup"
expect_rc 0 "build with an LF-only list"
err_has "ONE SINGLE LINE"
err_has "warning: line 1: holds a line feed without a carriage return"

# --- no scratch folders left behind ----------------------------------------------------------------
check "temporary folder left clean" test -z "$(ls -A "$TMPDIR")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
