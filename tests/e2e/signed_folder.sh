#!/bin/bash
# A signed deployment folder through the Linux program: with the vendor's
# public key set, the loose files and the shortcut list beside the program are
# used only as the folder's signed manifest (nuvra_pack sign) lists them;
# anything else stays where it is and is a failure of its own. Every copy out
# of a signed package is checked again as it is made: a file changed after the
# package was verified is not installed.
. "$(dirname "$0")/lib.sh"

NAME=Nuvra_upd_000012.nvup
PASS=$(password_for "$NAME")
WARN='[message] title="SetupNuvraZip" icon=warning'
FOLDER_MANIFEST=nuvrafirma_cartella.txt

new_world
KEYS=$(mktemp -d /tmp/nuvra-e2e-keys.XXXXXX)
CONTENT=$(mktemp -d /tmp/nuvra-e2e-signed.XXXXXX)
trap 'cleanup_world; rm -rf "$KEYS" "$CONTENT"' EXIT
"$PACK_BIN" keygen "$KEYS/vendor" > /dev/null
"$PACK_BIN" keygen "$KEYS/other" > /dev/null
KEY=$(cat "$KEYS/vendor/nuvra.pub")

# The signed package: a readme and app.exe 2.0.0.0.
mkdir -p "$CONTENT/src"
printf 'readme.txt\r\napp.exe,2.0.0.0\r\n' > "$CONTENT/src/nuvraagglist.txt"
echo readme > "$CONTENT/src/readme.txt"
make_pe "$CONTENT/src/app.exe" 2.0.0.0
"$PACK_BIN" build "$CONTENT/src" "$CONTENT/$NAME" --sign "$KEYS/vendor/nuvra.key" > /dev/null
make_pe "$CONTENT/app99.exe" 99.0.0.0

# The deployment folder as the vendor ships it: loose files, a release file,
# a shortcut list, the package, and the folder's manifest.
deployment() {
  echo dati > "$PROG/dati.txt"
  printf '1\r\n' > "$PROG/Base.txt"
  printf 'C,Menu\r\nL,dati.txt\r\n' > "$PROG/shortcut_list.txt"
  cp "$CONTENT/$NAME" "$PROG/"
  "$PACK_BIN" sign "$PROG" --key "$KEYS/vendor/nuvra.key" > "$WORLD/sign.out"
}

# What is done to the folder after it was signed.
leave_it() { :; }
no_manifest() { rm "$PROG/$FOLDER_MANIFEST"; }
drop_app99() { cp "$CONTENT/app99.exe" "$PROG/app.exe"; }
change_dati() { echo 'dati cambiati' > "$PROG/dati.txt"; }
change_dati_same_size() { echo DATI > "$PROG/dati.txt"; }
change_shortcuts() { printf 'L,Base.txt\r\n' >> "$PROG/shortcut_list.txt"; }
other_key() { "$PACK_BIN" sign "$PROG" --key "$KEYS/other/nuvra.key" > /dev/null; }
package_manifest() {  # the signed package's own manifest, put where the folder's goes
  rm -rf "$WORLD/x" && 7z x -bd -y -p"$PASS" -o"$WORLD/x" "$CONTENT/$NAME" > /dev/null
  cp "$WORLD/x/nuvrafirma.txt" "$PROG/$FOLDER_MANIFEST"
}
edited_manifest() {  # a listed size changed by hand: the signature no longer holds
  sed -i 's/ 5 dati.txt$/ 6 dati.txt/' "$PROG/$FOLDER_MANIFEST"
  echo dati2 > "$PROG/dati.txt"
}

trim() { local s=$1; s=${s#"${s%%[! ]*}"}; echo "${s%"${s##*[! ]}"}"; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# left: the files left where they are, each a failure line in the box with
# REASON; "-" for none. With nothing left the run ends with exit code 0.
CASES=(
  # what                                   change                 key | left                                 | reason
  "the signed folder                     | leave_it              | key | -                                    | -"
  "no folder manifest                    | no_manifest           | key | Base.txt dati.txt shortcut_list.txt | cartella senza firma (manca $FOLDER_MANIFEST)"
  "an unsigned app.exe 99 dropped in     | drop_app99            | key | app.exe                              | non elencato in $FOLDER_MANIFEST"
  "a listed file changed                 | change_dati           | key | dati.txt                             | contenuto diverso da quello firmato"
  "a listed file changed, same size      | change_dati_same_size | key | dati.txt                             | contenuto diverso da quello firmato"
  "the shortcut list changed             | change_shortcuts      | key | shortcut_list.txt                    | contenuto diverso da quello firmato"
  "the folder signed with another key    | other_key             | key | Base.txt dati.txt shortcut_list.txt | firma non valida"
  "a package's manifest as the folder's  | package_manifest      | key | Base.txt dati.txt shortcut_list.txt | non è il manifesto di una cartella"
  "the manifest edited                   | edited_manifest       | key | Base.txt dati.txt shortcut_list.txt | firma non valida"
  "no key, no folder manifest            | no_manifest           | -   | -                                    | -"
  "no key, a file changed                | change_dati           | -   | -                                    | -"
)

for row in "${CASES[@]}"; do
  IFS='|' read -r what change setting left reason <<< "$row"
  what=$(trim "$what") change=$(trim "$change") setting=$(trim "$setting")
  left=$(trim "$left") reason=$(trim "$reason")
  new_world
  mkdir -p "$DATA"
  echo vecchio > "$DATA/dati.txt"
  [ "$setting" = key ] && printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
  deployment
  $change
  run_program "/LOG=$WORLD/run.log"
  check_out '| Operazione conclusa'
  check_absent "$DATA/$FOLDER_MANIFEST"
  # The signed package installs whatever happened beside it: app.exe is the
  # package's 2.0.0.0, never a 99.0.0.0 dropped beside the program.
  check_file "$DATA/readme.txt" readme
  check "$what: app.exe is the package's" cmp -s "$CONTENT/src/app.exe" "$DATA/app.exe"
  if [ "$left" = - ]; then
    check_rc 0 "$what"
    check_no_out "$WARN"
    check "$what: dati.txt copied" cmp -s "$PROG/dati.txt" "$DATA/dati.txt"
    check_file "$DATA/Base.txt" "$(printf '1\r')"
    check_exists "$DATA/Menu/dati.txt.lnk"
    continue
  fi
  check_rc 2 "$what"
  check_out "$WARN"
  for file in $left; do
    if [ "$file" = dati.txt ] && [ "$reason" = 'contenuto diverso da quello firmato' ]; then
      line="| copia \"$(winpath "$PROG")\\$file\" -> \"C:\\nuvra\\$file\": $reason"
    else
      line="| verifica firma \"$(winpath "$PROG")\\$file\": file lasciato, "
    fi
    check "$what: $file is a failure that says why" \
      test -n "$(grep -F -- "$line" "$OUT" | grep -F -- "$reason")"
  done
  check "$what: one line for each file left" test "$(grep -c '^| .*\(file lasciato\|contenuto diverso\)' "$OUT")" -eq "$(wc -w <<< "$left")"
  case " $left " in *" dati.txt "*) check_file "$DATA/dati.txt" vecchio ;; esac
  case " $left " in *" Base.txt "*) check_absent "$DATA/Base.txt" ;; esac
  case " $left " in *" shortcut_list.txt "*) check_absent "$DATA/Menu" ;; esac
done

# nuvra_pack sign lists the loose files and the shortcut list, never the
# program, the packages or the manifest itself.
new_world
deployment
for name in Base.txt dati.txt shortcut_list.txt; do
  check "sign lists $name" grep -qx "signed $name" "$WORLD/sign.out"
done
check "sign lists nothing else" test "$(grep -c '^signed ' "$WORLD/sign.out")" -eq 3
check "the folder manifest names itself a folder's" test "$(sed -n 2p "$PROG/$FOLDER_MANIFEST")" = folder
"$PACK_BIN" sign "$PROG" > /dev/null 2>&1
check "sign without a key is a usage error" test $? -eq 2
# check FOLDER reads it back as the updater does.
"$PACK_BIN" check "$PROG" --key "$KEYS/vendor/nuvra.pub" > "$WORLD/check.out" 2>&1
check "check: the signed folder passes" test $? -eq 0
check "check: every file signed" grep -q 'every file signed' "$WORLD/check.out"
echo changed >> "$PROG/dati.txt"
cp "$CONTENT/app99.exe" "$PROG/app.exe"
"$PACK_BIN" check "$PROG" --key "$KEYS/vendor/nuvra.pub" > "$WORLD/check.out" 2>&1
check "check: a changed and an added file fail it" test $? -eq 1
check "check: the changed file named" grep -qxF 'would be left: dati.txt: the updater logs "contenuto diverso da quello firmato" (the content differs from what was signed: it changed after signing; sign it again)' "$WORLD/check.out"
check "check: the added file named" grep -qxF "would be left: app.exe: the updater logs \"non elencato in $FOLDER_MANIFEST\" (the folder's signed manifest does not list it: it was added after signing; sign the folder again)" "$WORLD/check.out"
"$PACK_BIN" check "$PROG" --key "$KEYS/other/nuvra.pub" > "$WORLD/check.out" 2>&1
check "check: another key fails it" test $? -eq 1

# The folder manifest binds an order: it carries its time of signing, the
# updater remembers the newest folder it took, and an older one put back
# (its manifest and its files) is refused whole: every file left, one line.
# One signed at the same time is taken as always.
STATE=$HOME/.local/state/Nuvra/stato.ini
# signed_at TIME: the folder's manifest as if signed at TIME ("-": before
# manifests carried a time), signed again with the vendor's key (by OpenSSL).
signed_at() {
  local manifest=$PROG/$FOLDER_MANIFEST
  sed '$d' "$manifest" | sed '/^signed /d' > "$WORLD/body"
  [ "$1" = - ] || sed -i "2a signed $1" "$WORLD/body"
  { printf '302e020100300506032b657004220420'; head -c 64 "$KEYS/vendor/nuvra.key"; } | xxd -r -p > "$WORLD/key.der"
  openssl pkeyutl -sign -inkey "$WORLD/key.der" -keyform DER -rawin -in "$WORLD/body" -out "$WORLD/sig"
  { cat "$WORLD/body"; printf 'ed25519 %s\n' "$(xxd -p -c 64 "$WORLD/sig")"; } > "$manifest"
}
# release N TIME: the deployment of release N, signed at TIME.
release() {
  rm -f "$PROG"/*.txt
  echo "dati $1" > "$PROG/dati.txt"
  printf 'C,Menu%s\r\nL,dati.txt\r\n' "$1" > "$PROG/shortcut_list.txt"
  "$PACK_BIN" sign "$PROG" --key "$KEYS/vendor/nuvra.key" > "$WORLD/sign.out"
  signed_at "$2"
}
new_world
mkdir -p "$DATA"
printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
"$PACK_BIN" sign "$PROG" --key "$KEYS/vendor/nuvra.key" > "$WORLD/sign.out"
check "sign writes the time of signing third" \
  grep -qE '^signed [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' <(sed -n 3p "$PROG/$FOLDER_MANIFEST")
signed_now=$(sed -n 3p "$PROG/$FOLDER_MANIFEST" | cut -d' ' -f2)
check "the time of signing is now" test "$(( $(date -u +%s) - $(date -u -d "$signed_now" +%s) ))" -lt 60
"$PACK_BIN" check "$PROG" --key "$KEYS/vendor/nuvra.pub" > "$WORLD/check.out" 2>&1
check "check reads a manifest with its time" test $? -eq 0
T2=2026-06-01T10:00:00Z
# what | release | signed at | taken (the data folder's dati.txt afterwards) or the box line's end
for row in \
  "release 2                          | 2 | $T2                  | taken" \
  "release 2 again                    | 2 | $T2                  | taken" \
  "release 1 put back                 | 1 | 2026-01-01T10:00:00Z | cartella firmata il 2026-01-01T10:00:00Z, prima di quella installata (firmata il $T2)" \
  "release 1 a second earlier         | 1 | 2026-06-01T09:59:59Z | cartella firmata il 2026-06-01T09:59:59Z, prima di quella installata (firmata il $T2)" \
  "release 1 signed without a time    | 1 | -                    | cartella firmata senza data, prima di quella installata (firmata il $T2)" \
  "release 3                          | 3 | 2027-01-01T10:00:00Z | taken" \
  "release 2 after release 3          | 2 | $T2                  | cartella firmata il $T2, prima di quella installata (firmata il 2027-01-01T10:00:00Z)"; do
  IFS='|' read -r what number time expect <<< "$row"
  what=$(trim "$what") number=$(trim "$number") time=$(trim "$time") expect=$(trim "$expect")
  before=$(cat "$DATA/dati.txt" 2>/dev/null)
  remembered_before=$(grep '^cartellafirmata=' "$STATE" 2>/dev/null)
  release "$number" "$time"
  rm -rf "$DATA/Menu$number"
  run_program "/LOG=$WORLD/run.log"
  if [ "$expect" = taken ]; then
    check_rc 0 "$what"
    check_no_out "$WARN"
    check_file "$DATA/dati.txt" "dati $number"
    check_exists "$DATA/Menu$number/dati.txt.lnk"
    check "$what: remembered" grep -qx "cartellafirmata=$time" "$STATE"
  else
    check_rc 2 "$what"
    check_out "| verifica firma \"$(winpath "$PROG")\\$FOLDER_MANIFEST\": cartella rifiutata, $expect"
    check_out "| Un'operazione non è riuscita:"  # one failure, not one for each file
    check_file "$DATA/dati.txt" "$before"
    check_absent "$DATA/Menu$number"
    check "$what: the newest stays remembered" test "$(grep '^cartellafirmata=' "$STATE")" = "$remembered_before"
    check "$what: the log tells each file left" grep -q 'dati.txt": file lasciato, cartella firmata' "$WORLD/run.log"
  fi
done
# Where no signed folder was taken, one signed before manifests carried a
# time is taken as always, and not remembered.
new_world
mkdir -p "$DATA"
printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
release 1 -
run_program
check_rc 0 "a folder without a time, nothing taken before"
check_file "$DATA/dati.txt" "dati 1"
check "a folder without a time is not remembered" test -z "$(grep cartellafirmata "$STATE" 2>/dev/null)"

# A file of the package changed after the package was verified, by a nested
# setup.exe that the list starts before the copy of that file: the copy is
# refused and the old target stays.
new_world
mkdir -p "$DATA" "$WORLD/nested" "$WORLD/swap"
printf '#!/bin/sh\nfor d in "$TMPDIR"/rad*.tmp; do printf "evilzz\\n" > "$d/readme.txt"; done\n' > "$WORLD/nested/setup.exe"
chmod +x "$WORLD/nested/setup.exe"
(cd "$WORLD/nested" && zip -q "$WORLD/swap/lib_xx5.zip" setup.exe)
printf 'lib_xx5.zip\r\nreadme.txt\r\n' > "$WORLD/swap/nuvraagglist.txt"
echo readme > "$WORLD/swap/readme.txt"
"$PACK_BIN" build "$WORLD/swap" "$PROG/$NAME" --sign "$KEYS/vendor/nuvra.key" > /dev/null
"$PACK_BIN" sign "$PROG" --key "$KEYS/vendor/nuvra.key" > /dev/null
printf '[Settings]\nchiavepubblica=%s\n' "$KEY" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
echo vecchio > "$DATA/readme.txt"
run_program "/LOG=$WORLD/run.log"
check_rc 2 "a package file changed after its check"
check "the nested setup.exe ran" grep -q 'setup.exe terminato' "$WORLD/run.log"
check "the changed file is refused as it is copied" grep -qF \
  'readme.txt": contenuto diverso da quello firmato' "$OUT"
check_file "$DATA/readme.txt" vecchio
finish
