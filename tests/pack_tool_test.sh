#!/bin/bash
# nuvra_pack password, build and check. Packages made by nuvra_pack are read
# back by 7-Zip; packages that check must refuse are made by zip.
# Usage: pack_tool_test.sh PATH_TO_NUVRA_PACK
# $DATI and $PRG in single quotes are list placeholders, not shell variables.
# shellcheck disable=SC2016
# The scratch folder, the helpers (pack, expect_rc, out_has, err_has, check...).
. "$(dirname "$0")/pack_test_lib.sh"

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

# --- help and version -------------------------------------------------------------
# Every command asked for its help prints its own usage and does nothing
# else, wherever the switch stands: no folder, key or list is made, no file
# is read. --version names the tool's version.
mkdir -p "$W/help"
for command in version password build sign check keygen list; do
  for switch in --help -h; do
    (cd "$W/help" && "$PACK" "$command" "$W/help/made" "$switch" > "$OUT" 2> "$ERR" < /dev/null)
    rc=$?
    expect_rc 0 "$command $switch"
    check "$command $switch: the usage first" test "$(head -n 1 "$OUT")" = "usage:"
    out_has "  nuvra_pack $command "
    check "$command $switch: only its own usage" test -z "$(grep '^  nuvra_pack ' "$OUT" | grep -v "^  nuvra_pack $command ")"
    check "$command $switch: nothing made" test -z "$(ls -A "$W/help")"
  done
done
pack --version
expect_rc 0 "--version"
check "--version: the tool and its version" grep -qE '^nuvra_pack [0-9]+\.[0-9]+\.[0-9]+$' "$OUT"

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
make_pe "$SRC/Nuvra.exe" 1.1.0.0  # the version its list line gives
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
damage_middle "$W/corrupt/$NAME"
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
for f in presente.txt Nuovo.exe Vecchio.exe modulo.zip; do echo "$f" > "$WARN/$f"; done
make_pe "$WARN/Buono.exe" 2.0.0.1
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

# --- build refuses a list that reaches outside the package ---------------------------------------
OUTSIDE=$W/outside
mkdir -p "$OUTSIDE/sub"
echo a > "$OUTSIDE/a.txt"
echo s > "$OUTSIDE/sub/s.txt"
for line in '..\planted.txt' 'sub\..\..\planted.txt' '../lib_xx9.zip' 'sub\. .\..\x.txt' 'C:\x.txt' '\x.txt'; do
  printf 'a.txt\r\n%s\r\nsub\\..\\a.txt\r\n' "$line" > "$OUTSIDE/nuvraagglist.txt"
  pack build "$OUTSIDE" "$W/out/Nuvra_out_000002.nvup"
  expect_rc 1 "build of a list naming $line"
  err_has "warning: line 2: \"$line\" names a file outside the package"
  err_lacks "warning: line 3:"
  err_has "1 line(s) of nuvraagglist.txt name a file outside the package"
  check "no package for $line" test ! -e "$W/out/Nuvra_out_000002.nvup"
done

# --- check compares listed versions with the executables' own -------------------------------------
# listed version | file's own ProductVersion ("-": no version resource) | warning expected
VERSIONS=(
  "1.0.0.0 | 2.0.0.0 | never replaces it"
  "3.0.0   | 2.0.0.0 | replaces it on every run"
  "2.0.0.0 | -       | replaces it on every run"
  "2.0.0   | 2.0.0.0 | -"
  "1.02.0001 | 1.2.1 | -"
)
for row in "${VERSIONS[@]}"; do
  IFS='|' read -r listed own expect <<< "$row"
  listed=$(echo $listed) own=$(echo $own) expect=$(echo $expect)
  V=$W/versions
  rm -rf "$V" && mkdir -p "$V"
  printf 'App.exe,%s\r\n' "$listed" > "$V/nuvraagglist.txt"
  if [ "$own" = - ]; then echo plain > "$V/App.exe"; else make_pe "$V/App.exe" "$own"; fi
  rm -f "$W/out/Nuvra_agg_000004.nvup"
  pack build "$V" "$W/out/Nuvra_agg_000004.nvup"
  expect_rc 0 "build, listed $listed, own $own"
  pack check "$W/out/Nuvra_agg_000004.nvup"
  expect_rc 0 "check, listed $listed, own $own"
  if [ "$expect" = - ]; then
    err_lacks "warning"
  else
    err_has "warning: line 1: executable \"App.exe\": the list gives the version \"$listed\""
    if [ "$own" = - ]; then
      err_has "the file's own ProductVersion is \"\" (none)"
    else
      err_has "the file's own ProductVersion is \"$own\""
    fi
    err_has "$expect"
  fi
done

# --- list writes a release folder's update list ----------------------------------------------------
REL=$W/release
mkdir -p "$REL/sottocartella"
make_pe "$REL/Nuvra.exe" 2.0.0.0
make_pe "$REL/Vecchio.EXE" 1.02.0001
make_pe "$REL/Strano.exe" "1, 0, 0, 1"  # no dotted version
printf 'dati' > "$REL/dati.mdb"
printf 'leggimi' > "$REL/leggimi.txt"
printf 'x' > "$REL/sottocartella/dentro.txt"
printf 'vecchia riga\r\n' > "$REL/NuvraAggList.TXT"  # an old list in another case
pack list "$REL"
expect_rc 1 "list over an existing list"
err_has "give --force to replace it"
check "the existing list is kept" test "$(cat "$REL/NuvraAggList.TXT")" = $'vecchia riga\r'
check "no list written beside it" test ! -e "$REL/nuvraagglist.txt"
pack list "$REL" --force
expect_rc 0 "list --force"
err_has "skipped: sottocartella/ (a subfolder"
err_has 'executable "Strano.exe" has no valid ProductVersion of its own ("1, 0, 0, 1")'
check "list written under its own name" test -f "$REL/nuvraagglist.txt"
check "the old list in another case is replaced" test ! -e "$REL/NuvraAggList.TXT"
# One line per top-level file in name order; each executable with the
# version it parses to; no line for the list itself or the subfolder.
check "list content" test "$(cat "$REL/nuvraagglist.txt")" = "$(printf 'Nuvra.exe,2.0.0.0\r\nStrano.exe\r\nVecchio.EXE,1.2.1.0\r\ndati.mdb\r\nleggimi.txt\r')"
check "every line ends in CR LF" test "$(grep -c $'\r$' "$REL/nuvraagglist.txt")" -eq 5
check "no bare LF" test "$(tr -cd '\n' < "$REL/nuvraagglist.txt" | wc -c)" -eq 5
check "no temporary file left" test -z "$(find "$REL" -name '.*.tmp')"
# The versions it wrote are those the updater reads from the files.
for exe in Nuvra.exe Vecchio.EXE; do
  own=$("$PACK" version "$REL/$exe" | tail -n 1)
  check "listed version of $exe is its own ($own)" grep -qxF "$exe,$own"$'\r' "$REL/nuvraagglist.txt"
done
pack list --force "$REL"
expect_rc 0 "list again"
out_has "5 lines"
# Built and checked: no line would fail, no version disagrees.
rm -rf "$REL/sottocartella"
pack build "$REL" "$W/out/Nuvra_agg_000005.nvup"
expect_rc 0 "build of a listed folder"
pack check "$W/out/Nuvra_agg_000005.nvup"
expect_rc 0 "check of a listed folder"
check "only the executable without a version is warned about" \
  test "$(grep -c '^warning: line' "$ERR")" -eq 1
err_has 'warning: line 2: executable "Strano.exe" has no version'

for bad in "a,b.txt" " spazio.txt" "#commento.txt"; do
  B=$W/badname
  rm -rf "$B" && mkdir -p "$B"
  echo x > "$B/ok.txt"
  echo x > "$B/$bad"
  pack list "$B"
  expect_rc 1 "list with the name \"$bad\""
  err_has "\"$bad\" cannot be listed"
  check "no list written for \"$bad\"" test ! -e "$B/nuvraagglist.txt"
done
pack list "$W/missing-folder"
expect_rc 1 "list of a missing folder"

# --- keygen -------------------------------------------------------------------------------------------
KEYS=$W/keys
(umask 000 && "$PACK" keygen "$KEYS" > "$OUT" 2> "$ERR")
rc=$?
expect_rc 0 "keygen"
check "secret key readable by its owner only" test "$(stat -c %a "$KEYS/nuvra.key")" = 600
check "public key: one line of 64 hex digits" grep -qxE '[0-9a-f]{64}' "$KEYS/nuvra.pub"
check "public key file is one line" test "$(wc -l < "$KEYS/nuvra.pub")" -eq 1
SECRET=$(cat "$KEYS/nuvra.key")
check "secret key: 128 hex digits" test "${#SECRET}" -eq 128
check "the secret key holds the public one" test "${SECRET:64}" = "$(cat "$KEYS/nuvra.pub")"
out_has "$(cat "$KEYS/nuvra.pub")"
out_lacks "${SECRET:0:64}"
cp "$KEYS/nuvra.key" "$W/key.before"
pack keygen "$KEYS"
expect_rc 1 "keygen over an existing key"
err_has "never replaces a key"
check "the existing key is kept" cmp -s "$KEYS/nuvra.key" "$W/key.before"
pack keygen "$W/keys2"
expect_rc 0 "second key pair"
check "two key pairs differ" test "$(cat "$W/keys2/nuvra.pub")" != "$(cat "$KEYS/nuvra.pub")"

# --- build --sign ---------------------------------------------------------------------------------------
SIGNED=$W/out/signed/$NAME
mkdir -p "$W/out/signed"
pack build "$SRC" "$SIGNED" --sign "$KEYS/nuvra.key"
expect_rc 0 "signed build"
out_has "signed with the key $(cat "$KEYS/nuvra.pub")"
out_lacks "${SECRET:0:64}"
err_lacks "${SECRET:0:64}"
rm -rf "$W/x"
7z x -bd -y -p"$PASS" -o"$W/x" "$SIGNED" > /dev/null
check "7z reads the signed package" test -f "$W/x/nuvrafirma.txt"
MANIFEST=$W/x/nuvrafirma.txt
check "manifest header" test "$(head -n 1 "$MANIFEST")" = "nuvra-manifest 2"
check "the manifest names the package" test "$(sed -n 2p "$MANIFEST")" = "package $NAME"
# Every other file, with its size and SHA-256 as sha256sum and stat see them.
expected_lines=$(cd "$SRC" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while IFS= read -r f; do
  printf '%s %s %s\n' "$(sha256sum "$f" | cut -d' ' -f1)" "$(stat -c %s "$f")" "$f"
done)
check "manifest lists every file with size and SHA-256" \
  test "$(sed -n '3,$p' "$MANIFEST" | sed '$d')" = "$expected_lines"
# The signature, checked by OpenSSL over the bytes before the signature line.
sed '$d' "$MANIFEST" > "$W/body"
tail -n 1 "$MANIFEST" | sed 's/^ed25519 //' | xxd -r -p > "$W/sig"
{ printf '302a300506032b6570032100' && cat "$KEYS/nuvra.pub"; } | xxd -r -p > "$W/pub.der"
check "OpenSSL verifies the signature" \
  openssl pkeyutl -verify -pubin -inkey "$W/pub.der" -keyform DER -rawin -in "$W/body" -sigfile "$W/sig" -out /dev/null
printf 'x' >> "$W/body"
if openssl pkeyutl -verify -pubin -inkey "$W/pub.der" -keyform DER -rawin -in "$W/body" \
  -sigfile "$W/sig" > /dev/null 2>&1; then fail "OpenSSL refuses changed bytes"; else pass; fi
pack check "$SIGNED"
expect_rc 0 "check of a signed package"
out_has "7 files verified"
out_has "signed; not verified (give --key nuvra.pub to check it)"
err_lacks "warning"

# check --key: as the updater checks a package with the key set.
# package | key | exit | what it says
STRIPPED=$W/out/stripped/$NAME
mkdir -p "$W/out/stripped"
cp "$SIGNED" "$STRIPPED"
zip -q -d "$STRIPPED" nuvrafirma.txt
TAMPERED=$W/out/tampered/$NAME
mkdir -p "$W/out/tampered" "$W/tamper"
cp "$SIGNED" "$TAMPERED"
echo evil > "$W/tamper/evil.txt"
(cd "$W/tamper" && zip -q -P "$(cat "$W/password.txt" 2>/dev/null || "$PACK" password "$NAME")" "$TAMPERED" evil.txt)
for row in \
  "$SIGNED   | $KEYS/nuvra.pub  | 0 | signature verified" \
  "$SIGNED   | $W/keys2/nuvra.pub | 1 | pacchetto rifiutato, firma non valida" \
  "$STRIPPED | $KEYS/nuvra.pub  | 1 | pacchetto rifiutato, pacchetto senza firma" \
  "$TAMPERED | $KEYS/nuvra.pub  | 1 | pacchetto rifiutato, voce non elencata nella firma: \"evil.txt\""; do
  IFS='|' read -r package key code says <<< "$row"
  package=$(echo $package) key=$(echo $key) code=$(echo $code) says=${says# }
  pack check "$package" --key "$key"
  expect_rc "$code" "check --key of ${package#"$W/out/"} with ${key#"$W/"}"
  if [ "$code" = 0 ]; then out_has "$says"; else err_has "$says"; fi
done
RENAMED=$W/out/renamed/Nuvra_zzz_001002.nvup  # the same password, another name
mkdir -p "$W/out/renamed"
cp "$SIGNED" "$RENAMED"
pack check "$RENAMED" --key "$KEYS/nuvra.pub"
expect_rc 1 "check --key of a signed package renamed"
err_has "pacchetto rifiutato, pacchetto firmato con un altro nome: \"$NAME\""
pack check "$STRIPPED"
expect_rc 0 "check without a key of a package stripped of its manifest"
out_has "unsigned"
pack check "$SIGNED" --key "$KEYS/nuvra.key"
expect_rc 2 "check --key given the secret key"
err_has "not a public key"

# Refused: keys that are no keys, a folder holding the manifest's name.
head -c 100 "$KEYS/nuvra.key" > "$W/short.key"
{ printf '%s' "${SECRET:0:64}"; cat "$W/keys2/nuvra.pub"; } > "$W/mixed.key"  # halves of two keys
for key in "$W/short.key" "$W/mixed.key" "$W/no-such.key" "$KEYS/nuvra.pub"; do
  rm -f "$W/out/signed/Nuvra_agg_000006.nvup"
  pack build "$SRC" "$W/out/signed/Nuvra_agg_000006.nvup" --sign "$key"
  expect_rc 1 "build signed with ${key##*/}"
  check "no package signed with ${key##*/}" test ! -e "$W/out/signed/Nuvra_agg_000006.nvup"
  err_lacks "${SECRET:0:64}"
done
pack build "$SRC" "$W/out/signed/Nuvra_agg_000006.nvup" --sign
expect_rc 2 "--sign without a key"
cp -r "$SRC" "$W/withmanifest"
echo x > "$W/withmanifest/NuvraFirma.txt"
pack build "$W/withmanifest" "$W/out/signed/Nuvra_agg_000006.nvup" --sign "$KEYS/nuvra.key"
expect_rc 1 "build --sign of a folder holding the manifest's name"
err_has "keeps this name for its manifest"
check "no package when the name is taken" test ! -e "$W/out/signed/Nuvra_agg_000006.nvup"

# --- a secret key is never shipped -----------------------------------------------------------------
# Files that hold a secret key are known by their content, whatever their
# name; so is the key given to the command, under any name or link. Every
# command that writes what ships leaves them out, and says so.
# name in the folder | what it holds | left out
LEAK=$W/leak
mkdir -p "$LEAK/sub"
cp "$KEYS/nuvra.key" "$LEAK/nuvra.key"
ln -s "$KEYS/nuvra.key" "$LEAK/firma.dat"
cp "$W/keys2/nuvra.key" "$LEAK/copia.bin"
{ printf 'appunti\nchiave: '; cat "$W/keys2/nuvra.key"; printf 'fine\n'; } > "$LEAK/appunti.txt"
cp "$W/keys2/nuvra.key" "$LEAK/sub/dentro.txt"
cp "$W/mixed.key" "$LEAK/mezze.txt"  # halves of two keys: no key
sha512sum "$LEAK/mezze.txt" | cut -c1-128 > "$LEAK/sha512.txt"  # 128 digits that are no key
echo dati > "$LEAK/dati.txt"
LEFT_OUT="nuvra.key firma.dat copia.bin appunti.txt"
KEPT="mezze.txt sha512.txt dati.txt"
leak_check() {  # leak_check WHAT LISTED_NAMES: none of LEFT_OUT among them, all of KEPT
  local name
  for name in $LEFT_OUT; do
    if grep -qxF "$name" <<< "$2"; then fail "$1 ships $name"; else pass; fi
    err_has "warning: "
    check "$1 says it leaves out $name" grep -q "$name.*: left out, a secret key is never shipped" "$ERR"
  done
  for name in $KEPT; do check "$1 keeps $name" grep -qxF "$name" <<< "$2"; done
  err_lacks "${SECRET:0:64}"
  out_lacks "${SECRET:0:64}"
}

pack list "$LEAK"
expect_rc 0 "list of a folder holding keys"
leak_check list "$(tr -d '\r' < "$LEAK/nuvraagglist.txt")"
for sign in "" "--sign $KEYS/nuvra.key"; do
  rm -f "$W/out/leak/Nuvra_lea_000001.nvup" && mkdir -p "$W/out/leak"
  # shellcheck disable=SC2086
  pack build "$LEAK" "$W/out/leak/Nuvra_lea_000001.nvup" $sign
  expect_rc 0 "build ${sign:+--sign }of a folder holding keys"
  names=$(7z l -slt -p"$("$PACK" password Nuvra_lea_000001.nvup)" "$W/out/leak/Nuvra_lea_000001.nvup" |
    sed -n 's/^Path = //p')
  leak_check "build ${sign:+--sign}" "$names"
  check "build ${sign:+--sign }leaves out a key in a subfolder" test -z "$(grep -x 'sub/dentro.txt' <<< "$names")"
done
pack sign "$LEAK" --key "$LEAK/nuvra.key"
expect_rc 0 "sign of a folder holding keys, with a key from inside it"
leak_check sign "$(sed -n 's/^signed //p' "$OUT")"
check "the manifest lists no key" test -z "$(grep -E ' (nuvra\.key|firma\.dat|copia\.bin|appunti\.txt)$' "$LEAK/nuvrafirma_cartella.txt")"
# check FOLDER names every file that would ship a key, with a key or without.
for key in "" "--key $KEYS/nuvra.pub"; do
  # shellcheck disable=SC2086
  pack check "$LEAK" $key
  expect_rc 1 "check ${key:+--key }of a folder holding keys"
  for name in $LEFT_OUT; do out_has "secret key: $name: remove it"; done
  for name in $KEPT; do out_lacks "secret key: $name"; done
done
for name in $LEFT_OUT; do rm "$LEAK/$name"; done
pack check "$LEAK"
expect_rc 0 "check of the folder once the keys are gone"

# --- sign refuses names that Windows opens as one file --------------------------------------------
# first name | second name
for row in "Readme.txt | README.TXT" "Perché.txt | PERCHÉ.txt" "dati.txt | Dati.TXT"; do
  IFS='|' read -r first second <<< "$row"
  first=$(echo $first) second=$(echo $second)
  T=$W/twins
  rm -rf "$T" && mkdir -p "$T"
  echo uno > "$T/$first"
  echo due > "$T/$second"
  echo altro > "$T/altro.txt"
  printf 'vecchio\n' > "$T/nuvrafirma_cartella.txt"
  pack sign "$T" --key "$KEYS/nuvra.key"
  expect_rc 1 "sign of \"$first\" beside \"$second\""
  err_has "are one file to Windows; rename one"
  err_has "\"$first\""
  err_has "\"$second\""
  check "no manifest written for \"$first\" beside \"$second\"" test "$(cat "$T/nuvrafirma_cartella.txt")" = vecchio
  rm "$T/$second"
  pack sign "$T" --key "$KEYS/nuvra.key"
  expect_rc 0 "sign of \"$first\" alone"
done

# --- check FOLDER --key judges the packages beside the program too ----------------------------------
# The folder's own files are signed in every row; only the package differs.
# package put in the folder (as NAME) | exit | what it says
DEP=$W/deploy
for row in \
  "$SIGNED    | 0 | every file signed, 1 package(s) verified" \
  "$STRIPPED  | 1 | 1 package(s) the updater would refuse" \
  "$TAMPERED  | 1 | 1 package(s) the updater would refuse" \
  "$RENAMED   | 1 | 1 package(s) the updater would refuse" \
  "-          | 0 | every file signed, 0 package(s) verified"; do
  IFS='|' read -r package code says <<< "$row"
  package=$(echo $package) code=$(echo $code) says=${says# }
  rm -rf "$DEP" && mkdir -p "$DEP"
  echo dati > "$DEP/dati.txt"
  [ "$package" != - ] && cp "$package" "$DEP/"
  pack sign "$DEP" --key "$KEYS/nuvra.key"
  pack check "$DEP" --key "$KEYS/nuvra.pub"
  expect_rc "$code" "check --key of a folder with ${package#"$W/out/"}"
  if [ "$code" = 0 ]; then out_has "$DEP: $says"; else err_has "$says"; out_lacks "every file signed"; fi
done
# A refused package among signed ones still fails the folder: the updater
# could come to it.
rm -rf "$DEP" && mkdir -p "$DEP"
cp "$SIGNED" "$DEP/"
cp "$STRIPPED" "$DEP/Nuvra_agg_000003.nvup"  # the same password
pack check "$DEP" --key "$KEYS/nuvra.pub"
expect_rc 1 "check --key of a folder with a signed and an unsigned package"
err_has 'Nuvra_agg_000003.nvup would not install: the updater logs "pacchetto rifiutato, pacchetto senza firma" (the package is not signed'
out_has "$DEP/$NAME would install"
# A FIFO in the manifest's place is no manifest, and nothing waits on it; nor
# on a FIFO among the files that list, sign and check look into.
rm -rf "$DEP" && mkdir -p "$DEP"
echo dati > "$DEP/dati.txt"
mkfifo "$DEP/nuvrafirma_cartella.txt" "$DEP/tubo.txt"
timeout 20 "$PACK" check "$DEP" --key "$KEYS/nuvra.pub" > "$OUT" 2> "$ERR" < /dev/null
rc=$?
expect_rc 1 "check --key of a folder whose manifest is a FIFO"
out_has 'would be left: dati.txt: the updater logs "nuvrafirma_cartella.txt non leggibile: non è un file regolare" (not a regular file)'
rm "$DEP/nuvrafirma_cartella.txt"
for command in "list $DEP" "sign $DEP --key $KEYS/nuvra.key" "check $DEP"; do
  # shellcheck disable=SC2086
  timeout 20 "$PACK" $command > "$OUT" 2> "$ERR" < /dev/null
  rc=$?
  expect_rc 0 "${command%% *} beside a FIFO"
done

# --- the time zone, read once ---------------------------------------------------------------------
# Each entry's time stamp is converted in the local zone. With the zone pinned
# at start-up the C library reads /etc/localtime once; otherwise it looks at
# it again for every entry, from every worker. Traced with no TZ of the
# caller's, over a package of 40 entries.
mkdir -p "$W/zone"
for i in $(seq 1 39); do echo "$i" > "$W/zone/f$i.txt"; done
printf 'f1.txt\r\n' > "$W/zone/nuvraagglist.txt"
for command in build check; do
  rm -f "$W/zone.trace"
  if [ $command = build ]; then
    args=(build "$W/zone" "$W/out/Nuvra_zon_000012.nvup")
  else
    args=(check "$W/out/Nuvra_zon_000012.nvup")
  fi
  env -u TZ strace -f -qq -e trace=%file -o "$W/zone.trace" "$PACK" "${args[@]}" > "$OUT" 2> "$ERR" < /dev/null
  rc=$?
  expect_rc 0 "$command under strace"
  looks=$(grep -c '"/etc/localtime"' "$W/zone.trace")
  check "$command reads the time zone once ($looks looks at /etc/localtime)" test "$looks" -le 1
done

# --- no scratch folders left behind ----------------------------------------------------------------
check "temporary folder left clean" test -z "$(ls -A "$TMPDIR")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
