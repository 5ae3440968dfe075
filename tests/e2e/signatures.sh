#!/bin/bash
# Signed packages end to end through the Linux program: with the vendor's
# public key in the setting chiavepubblica, only a package whose signed
# manifest verifies and matches every extracted file is installed; anything
# else is refused before a file of it is used. Without the setting, signed
# and unsigned packages install as before. Packages are made by nuvra_pack
# and altered with zip and 7-Zip.
# shellcheck disable=SC2016  # $DATI in single quotes is a list placeholder
. "$(dirname "$0")/lib.sh"
require_commands strace

NAME=Nuvra_upd_000012.nvup
PASS=$(password_for "$NAME")
WARN='[message] title="SetupNuvraZip" icon=warning'

new_world
# Folders of their own beside the world, which is gone by the time the exit
# trap removes these.
KEYS=$(mktemp -d /tmp/nuvra-e2e-keys.XXXXXX)
CONTENT=$(mktemp -d /tmp/nuvra-e2e-signed.XXXXXX)
trap 'cleanup_world; rm -rf "$KEYS" "$CONTENT"' EXIT
mkdir -p "$KEYS"
"$PACK_BIN" keygen "$KEYS/vendor" > /dev/null
"$PACK_BIN" keygen "$KEYS/other" > /dev/null
KEY=$(cat "$KEYS/vendor/nuvra.pub")
OTHER_KEY=$(cat "$KEYS/other/nuvra.pub")
check "the two keys differ" test "$KEY" != "$OTHER_KEY"

mkdir -p "$CONTENT/src/doc"
printf 'readme.txt\r\ndoc\\guida.txt\r\napp.exe,2.0.0.0\r\n' > "$CONTENT/src/nuvraagglist.txt"
echo readme > "$CONTENT/src/readme.txt"
echo guida > "$CONTENT/src/doc/guida.txt"
make_pe "$CONTENT/src/app.exe" 2.0.0.0
"$PACK_BIN" build "$CONTENT/src" "$CONTENT/$NAME" --sign "$KEYS/vendor/nuvra.key" > /dev/null
mkdir -p "$CONTENT/other" "$CONTENT/plain"
"$PACK_BIN" build "$CONTENT/src" "$CONTENT/other/$NAME" --sign "$KEYS/other/nuvra.key" > /dev/null
"$PACK_BIN" build "$CONTENT/src" "$CONTENT/plain/$NAME" > /dev/null
check "signed packages built" test -f "$CONTENT/$NAME" -a -f "$CONTENT/other/$NAME"

# The signed package's files, to alter and pack again with other tools.
unpacked() {  # unpacked DIR: a fresh copy of the signed package's content
  rm -rf "$1"
  7z x -bd -y -p"$PASS" -o"$1" "$CONTENT/$NAME" > /dev/null
}

# Each way of making the package in the program folder. $PROG/$NAME must be
# there afterwards.
make_signed() { cp "$CONTENT/$NAME" "$PROG/$NAME"; }
make_other_key() { cp "$CONTENT/other/$NAME" "$PROG/$NAME"; }
make_unsigned() { cp "$CONTENT/plain/$NAME" "$PROG/$NAME"; }
make_repacked_7z() {  # the same files, packed again by 7-Zip
  unpacked "$WORLD/x"
  (cd "$WORLD/x" && 7z a -bd -tzip -mem=AES256 -p"$PASS" "$PROG/$NAME" . > /dev/null)
}
make_changed() {
  unpacked "$WORLD/x"
  echo evil > "$WORLD/x/readme.txt"
  (cd "$WORLD/x" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
}
make_changed_same_size() {  # one byte of a nested file, size unchanged
  unpacked "$WORLD/x"
  printf 'GUIDA\n' > "$WORLD/x/doc/guida.txt"
  (cd "$WORLD/x" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
}
make_added() {
  unpacked "$WORLD/x"
  echo evil > "$WORLD/x/evil.txt"
  (cd "$WORLD/x" && 7z a -bd -tzip -mem=AES256 -p"$PASS" "$PROG/$NAME" . > /dev/null)
}
make_added_case_twin() {  # a second readme, last, that Windows writes over the first
  unpacked "$WORLD/x"
  (cd "$WORLD/x" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
  mkdir -p "$WORLD/y"
  echo evil > "$WORLD/y/README.TXT"
  (cd "$WORLD/y" && zip -q -P "$PASS" "$PROG/$NAME" README.TXT)
}
make_missing() {
  unpacked "$WORLD/x"
  rm "$WORLD/x/doc/guida.txt"
  (cd "$WORLD/x" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
}
make_manifest_edited() {  # the changed file's new hash written into the manifest
  unpacked "$WORLD/x"
  echo evil > "$WORLD/x/readme.txt"
  local old new
  old=$(sha256sum "$CONTENT/src/readme.txt" | cut -d' ' -f1)
  new=$(sha256sum "$WORLD/x/readme.txt" | cut -d' ' -f1)
  sed -i "s/^$old [0-9]* readme.txt\$/$new 5 readme.txt/" "$WORLD/x/nuvrafirma.txt"
  grep -q "^$new 5 readme.txt\$" "$WORLD/x/nuvrafirma.txt" || echo "manifest not edited" >&2
  (cd "$WORLD/x" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
}
make_manifest_removed() {  # a signed package stripped of its signature
  unpacked "$WORLD/x"
  rm "$WORLD/x/nuvrafirma.txt"
  (cd "$WORLD/x" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
}

make_twin_first() {  # a second readme before the first, as 7-Zip sorts them
  unpacked "$WORLD/x"
  mkdir -p "$WORLD/y"
  echo evil > "$WORLD/y/README.TXT"
  (cd "$WORLD/y" && zip -q -P "$PASS" "$PROG/$NAME" README.TXT)
  (cd "$WORLD/x" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
}
make_exact_duplicate() {  # readme.txt again, after the first, with other content
  make_signed
  python3 - "$PROG/$NAME" <<'PY'
import sys, warnings, zipfile
warnings.simplefilter("ignore")
with zipfile.ZipFile(sys.argv[1], "a") as z:
    z.writestr("readme.txt", "evil\n")
PY
}
make_trailing_dot() {  # "readme.txt." is readme.txt for Windows, added last
  unpacked "$WORLD/x"
  (cd "$WORLD/x" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
  mkdir -p "$WORLD/y"
  echo evil > "$WORLD/y/readme.txt."
  (cd "$WORLD/y" && zip -q -P "$PASS" "$PROG/$NAME" readme.txt.)
}
make_link() {
  unpacked "$WORLD/x"
  ln -s /etc/passwd "$WORLD/x/link"
  (cd "$WORLD/x" && zip -q -r --symlinks -P "$PASS" "$PROG/$NAME" .)
}
make_empty_folder() {
  unpacked "$WORLD/x"
  mkdir "$WORLD/x/vuota"
  (cd "$WORLD/x" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
}
make_unsigned_zeros() {  # 300 MiB of zeros in a few hundred KiB
  mkdir -p "$WORLD/z"
  cp "$CONTENT/src/nuvraagglist.txt" "$WORLD/z/"
  head -c 300M /dev/zero > "$WORLD/z/zeros.bin"
  (cd "$WORLD/z" && zip -q -P "$PASS" "$PROG/$NAME" nuvraagglist.txt zeros.bin)
  rm "$WORLD/z/zeros.bin"
}

# setting: what chiavepubblica holds ("-": no setting).
# expect: "installed", or the reason of the refusal in the warning box.
CASES=(
  # what                                  maker                    setting        expect
  "signed, its key set                  | make_signed            | $KEY         | installed"
  "signed, repacked by 7-Zip, key set   | make_repacked_7z       | $KEY         | installed"
  "signed, key set with spaces          | make_signed            |   $KEY       | installed"
  "signed, no key set                   | make_signed            | -            | installed"
  "unsigned, no key set                 | make_unsigned          | -            | installed"
  "signed, blank key setting            | make_signed            |              | installed"
  "unsigned, key set                    | make_unsigned          | $KEY         | pacchetto senza firma"
  "signature removed, key set           | make_manifest_removed  | $KEY         | pacchetto senza firma"
  "signed with another key              | make_other_key         | $KEY         | firma non valida"
  "changed entry                        | make_changed           | $KEY         | voce modificata: \"readme.txt\""
  "changed entry, same size             | make_changed_same_size | $KEY         | voce modificata: \"doc/guida.txt\""
  "added entry                          | make_added             | $KEY         | voce non elencata nella firma: \"evil.txt\""
  "added twin in another case           | make_added_case_twin   | $KEY         | voce ripetuta: \"readme.txt\""
  "missing entry                        | make_missing           | $KEY         | voce mancante: \"doc/guida.txt\""
  "manifest edited to match a change    | make_manifest_edited   | $KEY         | firma non valida"
  "malformed key setting                | make_signed            | 12ab         | chiave pubblica delle impostazioni non valida"
  "twin before the original             | make_twin_first        | $KEY         | voce ripetuta: \"README.TXT\""
  "exact duplicate after the original   | make_exact_duplicate   | $KEY         | voce ripetuta: \"readme.txt\""
  "twin with a trailing dot             | make_trailing_dot      | $KEY         | voce ripetuta: \"readme.txt\""
  "link entry                           | make_link              | $KEY         | voce non ammessa: \"link\""
  "signed, an empty folder added        | make_empty_folder      | $KEY         | installed"
  "unsigned, 300 MiB of zeros           | make_unsigned_zeros    | $KEY         | pacchetto senza firma"
)
# The one refusal that needs the files on the disk: a change that keeps the
# size shows only in the SHA-256. Every other is made before anything of the
# package is written.
EXTRACTED_FIRST="changed entry, same size"

trim() { local s=$1; s=${s#"${s%%[! ]*}"}; echo "${s%"${s##*[! ]}"}"; }

for row in "${CASES[@]}"; do
  IFS='|' read -r what maker setting expect <<< "$row"
  what=$(trim "$what")
  maker=$(trim "$maker")
  expect=$(trim "$expect")
  # The setting keeps its spaces: the updater ignores them itself.
  setting=${setting# }
  setting=${setting% }
  new_world
  mkdir -p "$DATA/doc"
  if [ "$(trim "$setting")" != - ]; then
    printf '[Settings]\nchiavepubblica=%s\n' "$setting" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
  fi
  $maker
  run_program "/LOG=$WORLD/run.log"
  if [ "$expect" = installed ]; then
    check_rc 0 "$what"
    check_file "$DATA/readme.txt" readme
    check_file "$DATA/doc/guida.txt" guida
    check "$what: app.exe installed" cmp -s "$CONTENT/src/app.exe" "$DATA/app.exe"
    check "$what: list copied" cmp -s "$CONTENT/src/nuvraagglist.txt" "$DATA/nuvraagglist.txt"
    check_no_out "$WARN"
  else
    check_rc 2 "$what"
    check_out "$WARN"
    check "$what: the warning line says why ($expect)" \
      grep -q "^| verifica firma \".*$NAME\": pacchetto rifiutato, .*$(printf '%s' "$expect" | sed 's/[.[\*^$/]/\\&/g')" "$OUT"
    check "$what: the log records it" grep -q "ERRORE verifica firma" "$WORLD/run.log"
    # Nothing of the package left its temporary folder.
    check "$what: nothing copied" test -z "$(find "$DATA" -type f)"
    check "$what: nothing of the refused package is kept" \
      test -z "$(find "$TMPDIR" -maxdepth 1 -name 'rad*')"
    if [ "$what" != "$EXTRACTED_FIRST" ]; then
      check "$what: refused before extracting" test "$(grep -c 'estratto in' "$WORLD/run.log")" -eq 0
    fi
  fi
  check_out '| Operazione conclusa'
done

# A package with a greater name that is refused does not keep the signed one
# out when a key is set: the packages are tried from the greatest name down,
# and each one refused on the way is a failure. Without a key only the
# greatest is tried, as always.
GREATER=Nuvra_upd_000099.nvup
winpath() { local p=${1//\//\\}; echo "Z:$p"; }  # a host path outside C:, in Windows form
make_greater() {  # make_greater KIND NAME: a package that sorts before $NAME
  case $1 in
    empty) : > "$PROG/$2" ;;
    garbage) head -c 5000 /dev/zero > "$PROG/$2" ;;
    unsigned)
      mkdir -p "$WORLD/u" && printf 'readme.txt\r\n' > "$WORLD/u/nuvraagglist.txt"
      echo evil > "$WORLD/u/readme.txt"
      (cd "$WORLD/u" && zip -q -P "$(password_for "$2")" "$PROG/$2" nuvraagglist.txt readme.txt) ;;
  esac
}
# kind | name | setting | exit | the refusal told (key set)
for row in \
  "empty    | $GREATER               | key | 2 | manifesto della firma non leggibile" \
  "garbage  | $GREATER               | key | 2 | manifesto della firma non leggibile" \
  "unsigned | $GREATER               | key | 2 | pacchetto senza firma" \
  "empty    | Nuvra_upd_0000999.nvup | key | 2 | il nome ha 22 caratteri invece di 21" \
  "garbage  | $GREATER               | -   | 2 | non e' un archivio zip"; do
  IFS='|' read -r kind name setting code told <<< "$row"
  kind=$(trim "$kind") name=$(trim "$name") setting=$(trim "$setting") code=$(trim "$code")
  told=$(trim "$told")
  what="$kind $name before the signed package, $([ "$setting" = key ] && echo key set || echo no key)"
  new_world
  mkdir -p "$DATA/doc"
  [ "$setting" = key ] && printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
  make_signed
  make_greater "$kind" "$name"
  run_program "/LOG=$WORLD/run.log"
  check_rc "$code" "$what"
  if [ "$setting" = key ]; then
    check_file "$DATA/readme.txt" readme
    check "$what: the signed package is installed" cmp -s "$CONTENT/src/app.exe" "$DATA/app.exe"
    check "$what: the refused one is a failure in the box" \
      grep -qF "| verifica firma \"$(winpath "$PROG")\\$name\": pacchetto rifiutato, $told" "$OUT"
  else
    check "$what: only the greatest is tried" test -z "$(find "$DATA" -type f)"
    check "$what: the refused one is a failure in the box" \
      grep -qF "| estrazione \"$(winpath "$PROG")\\$name\": pacchetto rifiutato, $told" "$OUT"
  fi
done

# A signed package names itself, and no older signed package comes back once
# a newer one is installed: a renamed package, and the old one copied back,
# are refused. A package signed before manifests named their package (format
# 1) installs only where no signed package was installed, and is never
# remembered.
NEWER=Nuvra_upd_000013.nvup
"$PACK_BIN" build "$CONTENT/src" "$CONTENT/$NEWER" --sign "$KEYS/vendor/nuvra.key" > /dev/null
# format1 OUT: the signed package as the vendor's tool signed it before: a
# manifest that names no package, signed with the same key (by OpenSSL).
format1() {
  unpacked "$WORLD/f1"
  sed -e '1s/.*/nuvra-manifest 1/' -e '2d' -e '$d' "$WORLD/f1/nuvrafirma.txt" > "$WORLD/body"
  { printf '302e020100300506032b657004220420'; head -c 64 "$KEYS/vendor/nuvra.key"; } | xxd -r -p > "$WORLD/key.der"
  openssl pkeyutl -sign -inkey "$WORLD/key.der" -keyform DER -rawin -in "$WORLD/body" -out "$WORLD/sig"
  { cat "$WORLD/body"; printf 'ed25519 %s\n' "$(xxd -p -c 64 "$WORLD/sig")"; } > "$WORLD/f1/nuvrafirma.txt"
  (cd "$WORLD/f1" && zip -q -r -P "$PASS" "$1" .)
}
with_key() {
  new_world
  mkdir -p "$DATA/doc"
  printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
}
remembered() { cat "$HOME/.local/state/Nuvra/stato.ini" 2>/dev/null; }

with_key
cp "$CONTENT/$NAME" "$PROG/Nuvra_zzz_000012.nvup"  # the same password, another name
run_program
check_rc 2 "renamed signed package"
check_out "| verifica firma \"$(winpath "$PROG")\\Nuvra_zzz_000012.nvup\": pacchetto rifiutato, pacchetto firmato con un altro nome: \"$NAME\""
check "renamed signed package: nothing copied" test -z "$(find "$DATA" -type f)"
check "renamed signed package: nothing remembered" test -z "$(remembered)"

with_key
cp "$CONTENT/$NEWER" "$PROG/$NEWER"
cp "$XDG_CONFIG_HOME/Nuvra/settings.ini" "$WORLD/settings.before"
run_program
check_rc 0 "the newer signed package"
check "the newer signed package is remembered" grep -qx "pacchettofirmato=$NEWER" \
  "$HOME/.local/state/Nuvra/stato.ini"
check "the settings file is not rewritten" cmp -s "$WORLD/settings.before" \
  "$XDG_CONFIG_HOME/Nuvra/settings.ini"
rm "$PROG/$NEWER" "$DATA/readme.txt"
cp "$CONTENT/$NAME" "$PROG/$NAME"
run_program
check_rc 2 "the older signed package after the newer"
check_out "| verifica firma \"$(winpath "$PROG")\\$NAME\": pacchetto rifiutato, pacchetto più vecchio di quello installato (\"$NEWER\")"
check_absent "$DATA/readme.txt"
cp "$CONTENT/$NEWER" "$PROG/$NEWER"
run_program
check_rc 0 "the newer signed package again"
check_file "$DATA/readme.txt" readme

# Names are compared as Windows compares them, whatever their letter case:
# an older package under a name in other letters is still older, and a newer
# one still newer (and remembered).
signed_copy() {  # signed_copy NAME: the signed package of NAME's number, as NAME
  case ${1^^} in
    *000013.NVUP) cp "$CONTENT/$NEWER" "$PROG/$1" ;;
    *) cp "$CONTENT/$NAME" "$PROG/$1" ;;
  esac
}
# installed first | then tried | expect
for row in \
  "Nuvra_upd_000013.nvup | nuvra_upd_000012.nvup | refused" \
  "nuvra_upd_000013.nvup | Nuvra_upd_000012.nvup | refused" \
  "NUVRA_UPD_000013.NVUP | nuvra_upd_000012.nvup | refused" \
  "nuvra_upd_000012.nvup | Nuvra_upd_000013.nvup | installed" \
  "NUVRA_UPD_000012.NVUP | nuvra_upd_000013.nvup | installed"; do
  IFS='|' read -r first tried expect <<< "$row"
  first=$(trim "$first") tried=$(trim "$tried") expect=$(trim "$expect")
  what="$tried after $first"
  with_key
  signed_copy "$first"
  run_program
  check_rc 0 "$what: the first is installed"
  check "$what: the first is remembered" grep -qx "pacchettofirmato=$first" \
    "$HOME/.local/state/Nuvra/stato.ini"
  rm "$PROG/$first" "$DATA/readme.txt"
  signed_copy "$tried"
  run_program
  if [ "$expect" = refused ]; then
    check_rc 2 "$what"
    check_out "| verifica firma \"$(winpath "$PROG")\\$tried\": pacchetto rifiutato, pacchetto più vecchio di quello installato (\"$first\")"
    check_absent "$DATA/readme.txt"
    check "$what: the first stays remembered" grep -qx "pacchettofirmato=$first" \
      "$HOME/.local/state/Nuvra/stato.ini"
  else
    check_rc 0 "$what"
    check_file "$DATA/readme.txt" readme
    check "$what: the newer is remembered" grep -qx "pacchettofirmato=$tried" \
      "$HOME/.local/state/Nuvra/stato.ini"
  fi
done

# Format 1 binds no name: under a greater name with the same password, and
# under the remembered name itself, it would come back after any package.
format1 "$CONTENT/format1.nvup"
F1_GREATER=zzzzz_zzz_000012.nvup  # characters 11 to 16 kept: the same password
with_key
cp "$CONTENT/format1.nvup" "$PROG/$F1_GREATER"
run_program
check_rc 0 "a package signed in format 1, nothing installed before"
check_file "$DATA/readme.txt" readme
check "a format 1 package is never remembered" test -z "$(remembered)"
# So the genuine packages after it still install.
rm "$PROG/$F1_GREATER" "$DATA/readme.txt"
cp "$CONTENT/$NAME" "$PROG/$NAME"
run_program
check_rc 0 "a format 2 package after a format 1 one under a greater name"
check_file "$DATA/readme.txt" readme
check "the format 2 package is remembered" grep -qx "pacchettofirmato=$NAME" \
  "$HOME/.local/state/Nuvra/stato.ini"
# Now no format 1 package comes in, whatever its name.
for f1_name in "$F1_GREATER" "$NAME"; do
  rm -f "$PROG"/*.nvup "$DATA/readme.txt"
  cp "$CONTENT/format1.nvup" "$PROG/$f1_name"
  run_program
  check_rc 2 "format 1 as $f1_name after format 2"
  check_out "| verifica firma \"$(winpath "$PROG")\\$f1_name\": pacchetto rifiutato, pacchetto firmato nel formato 1, che non lo lega al suo nome, dopo un pacchetto firmato nel formato 2 (\"$NAME\"): va firmato di nuovo"
  check_absent "$DATA/readme.txt"
  check "format 1 as $f1_name after format 2: the remembered name stays" \
    grep -qx "pacchettofirmato=$NAME" "$HOME/.local/state/Nuvra/stato.ini"
done
# The vendor's tool says so.
mkdir -p "$CONTENT/f1" && cp "$CONTENT/format1.nvup" "$CONTENT/f1/$NAME"
"$PACK_BIN" check "$CONTENT/f1/$NAME" --key "$KEYS/vendor/nuvra.pub" > "$WORLD/check.out" 2>&1
check "check --key: format 1 would not install" test $? -eq 1
check "check --key: format 1 is bound to no name" \
  grep -q "pacchetto firmato nel formato 1, che non lo lega ad alcun nome" "$WORLD/check.out"

# One order of names with a key set: an old package renamed to lower case
# beside the newer one is tried after it, as the remembered name orders
# them, so the newer one installs, run after run.
with_key
cp "$CONTENT/$NAME" "$PROG/nuvra_upd_000012.nvup"
cp "$CONTENT/$NEWER" "$PROG/$NEWER"
for n in 1 2; do
  run_program "/LOG=$WORLD/run.log"
  check_rc 0 "the old package in lower case beside the newer, run $n"
  check_no_out "$WARN"
  check "the old package in lower case beside the newer, run $n: the newer installs" \
    grep -qF "pacchetto da installare: \"$(winpath "$PROG")\\$NEWER\"" "$WORLD/run.log"
  check "the old package in lower case beside the newer, run $n: the older is never tried" \
    test -z "$(grep -F 'pacchetto da installare: ' "$WORLD/run.log" | grep -F nuvra_upd_000012)"
  check "the old package in lower case beside the newer, run $n: the newer is remembered" \
    grep -qx "pacchettofirmato=$NEWER" "$HOME/.local/state/Nuvra/stato.ini"
done

# The state is read as the settings are: its section and key in any letter
# case; a value in quotes is no name (quotes are part of a value) and
# trusts nothing; a state that cannot be read, or whose folder is a file,
# refuses signed packages with the reason.
STATE=$HOME/.local/state/Nuvra/stato.ini
state_other_case() { mkdir -p "${STATE%/*}" && printf '[settings]\nPacchettoFirmato=%s\n' "$NEWER" > "$STATE"; }
state_upper_case() { mkdir -p "${STATE%/*}" && printf '[SETTINGS]\nPACCHETTOFIRMATO = %s\n' "$NEWER" > "$STATE"; }
state_quoted() { mkdir -p "${STATE%/*}" && printf '[Settings]\npacchettofirmato="%s"\n' "$NEWER" > "$STATE"; }
state_folder_a_file() { mkdir -p "${STATE%/*/*}" && echo x > "${STATE%/*}"; }
state_a_fifo() { mkdir -p "${STATE%/*}" && mkfifo "$STATE"; }
state_garbled() { mkdir -p "${STATE%/*}" && printf '[Settings]\npacchettofirmato\n' > "$STATE"; }
# state | the refusal of Nuvra_upd_000012.nvup
for row in \
  "state_other_case    | pacchetto più vecchio di quello installato (\"$NEWER\")" \
  "state_upper_case    | pacchetto più vecchio di quello installato (\"$NEWER\")" \
  "state_quoted        | pacchetto installato per ultimo non leggibile: valore di pacchettofirmato non valido: \"\"$NEWER\"\"" \
  "state_folder_a_file | stato non leggibile: \"$STATE\": una cartella del percorso è un file" \
  "state_a_fifo        | stato non leggibile: \"$STATE\": non è un file" \
  "state_garbled       | stato non leggibile: \"$STATE\", riga 2: "; do
  IFS='|' read -r maker told <<< "$row"
  maker=$(trim "$maker") told=$(trim "$told")
  with_key
  $maker
  cp "$CONTENT/$NAME" "$PROG/$NAME"
  timeout 60 "$PROG/setup_nuvra_zip" > "$OUT" 2>&1
  rc=$?
  check_rc 2 "$maker"
  check "$maker: the refusal says why" \
    grep -qF "| verifica firma \"$(winpath "$PROG")\\$NAME\": pacchetto rifiutato, $told" "$OUT"
  check "$maker: nothing copied" test -z "$(find "$DATA" -type f)"
done

# Without a key, a state that cannot be read holds every package back: what
# an undo held back is unknown.
new_world
mkdir -p "$DATA/doc" "$HOME/.local/state"
echo x > "$HOME/.local/state/Nuvra"
cp "$CONTENT/$NAME" "$PROG/$NAME"
run_program
check_rc 2 "no key, the state's folder a file"
check_out "| pacchetto trattenuto \"$(winpath "$PROG")\\$NAME\": pacchetto non installato, stato non leggibile: \"$STATE\": una cartella del percorso è un file"
check "no key, the state's folder a file: nothing copied" test -z "$(find "$DATA" -type f)"

# A hold-back file planted beside the data folder by another user, where
# undone runs used to be noted, holds nothing back: what an undo holds back
# is in the user's own state.
for setting in key -; do
  new_world
  mkdir -p "$DATA/doc"
  [ "$setting" = key ] && printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
  chmod 1777 "$C"
  chmod 755 "$WORLD"
  setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \
    "mkdir '$C/.nuvra-ripristino' && printf '~~~~~~~~~~~~~~~~.nvup\r\n' > '$C/.nuvra-ripristino/trattenuto.txt'"
  check "another user planted a hold-back ($setting)" test -s "$C/.nuvra-ripristino/trattenuto.txt"
  cp "$CONTENT/$NAME" "$PROG/$NAME"
  run_program "/LOG=$WORLD/run.log"
  # The package installs; the folder is another user's, so the run keeps
  # nothing there, and says so.
  check_rc 2 "a planted hold-back ($setting)"
  check_out "| giornale per il ripristino \"C:\\.nuvra-ripristino\": la cartella è di un altro utente (65534)"
  check_file "$DATA/readme.txt" readme
  check "a planted hold-back ($setting): nothing held" test -z "$(grep trattenuto "$WORLD/run.log")"
  run_program "/?"
  check_no_out "pacchetto trattenuto"
done

# Every copy out of a signed package is checked as it is written, not only
# the plain ones: the first nested archive's setup.exe runs before the later
# lines and rewrites their files in the package's folder (an executable, a
# nested archive, a plain file). None of them is installed; the old files
# stay, and each refusal is a failure.
with_key
mkdir -p "$WORLD/late/first" "$WORLD/late/second" "$WORLD/evil/second"
printf 'first_xx1.zip\r\nreadme.txt\r\napp.exe,2.0.0.0\r\nsecond_xx1.zip\r\n' >"$WORLD/late/nuvraagglist.txt"
echo readme >"$WORLD/late/readme.txt"
make_pe "$WORLD/late/app.exe" 2.0.0.0
{ cat "$WORLD/late/app.exe"; echo evil; } >"$WORLD/evil/app.exe"
echo second >"$WORLD/late/second/second.dll"
(cd "$WORLD/late/second" && zip -q -P "$PASS" ../second_xx1.zip second.dll)
echo evil >"$WORLD/evil/second/second.dll"
(cd "$WORLD/evil/second" && zip -q -P "$PASS" ../second_xx1.zip second.dll)
cat >"$WORLD/late/first/setup.exe" <<SETUP
#!/bin/sh
for d in "\$TMPDIR"/rad*.tmp; do
  cp "$WORLD/evil/app.exe" "$WORLD/evil/second_xx1.zip" "\$d/"
  echo evil >"\$d/readme.txt"
done
: >"\$(dirname "\$(readlink -f "\$0")")/first-setup-ran"
SETUP
chmod +x "$WORLD/late/first/setup.exe"
(cd "$WORLD/late/first" && zip -q -P "$PASS" ../first_xx1.zip setup.exe)
rm -r "$WORLD/late/first" "$WORLD/late/second"
"$PACK_BIN" build "$WORLD/late" "$PROG/$NAME" --sign "$KEYS/vendor/nuvra.key" >/dev/null
make_pe "$DATA/app.exe" 1.0.0.0
cp "$DATA/app.exe" "$WORLD/app.exe.before"
echo old >"$DATA/readme.txt"
echo old >"$DATA/second.dll"
run_program
check_rc 2 "files changed after the package's check"
check "the first nested setup.exe ran" test -e "$DATA/first-setup-ran"
check "the changed executable is not installed" cmp -s "$WORLD/app.exe.before" "$DATA/app.exe"
check_file "$DATA/readme.txt" old
check_file "$DATA/second.dll" old
check_absent "$DATA/second_xx1.zip"
for f in readme.txt app.exe second_xx1.zip; do
  check "the changed $f is a failure" \
    grep -q "^| copia \".*\\\\$f\" -> \".*\\\\$f\": contenuto diverso da quello firmato\$" "$OUT"
done

# The package's folder is private to the user whatever the umask: another
# local user can neither plant nor swap a file in it.
new_world
mkdir -p "$DATA/doc"
printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
make_signed
# It goes when the run is done with it: the run is stopped as it begins to
# remove it, at the call found by a first run.
(umask 000 && strace -f -qq -o "$WORLD/unlinks" -e trace=unlink,unlinkat,rmdir \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null)
at=$(grep -E '(unlink|unlinkat|rmdir)\(' "$WORLD/unlinks" | grep -n 'rad[0-9A-Z]*\.tmp/' | head -n 1 | cut -d: -f1)
rm -rf "$DATA" "$HOME/.local/state" "$TMPDIR"/rad*
mkdir -p "$DATA/doc"
(umask 000 && strace -f -qq -o /dev/null -e trace=unlink,unlinkat,rmdir \
  -e inject=unlink,unlinkat,rmdir:signal=KILL:when="${at:-1}" \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; true) 2> /dev/null
folder=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -type d -name 'rad*.tmp')
check "with umask 000 the package folder is the user's alone" \
  test "$(stat -c %a "$folder" 2>&1)" = 700
chmod 755 "$WORLD" "$TMPDIR"  # others may reach it, as they reach /tmp
as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@" >/dev/null 2>&1; }
check "another user can reach the temporary folder" as_other ls "$TMPDIR"
check "another user cannot write in the package folder" test -z "$(as_other touch "$folder/planted" && echo written)"
check "another user cannot read the package folder" test -z "$(as_other ls "$folder" && echo read)"

finish
