#!/bin/bash
# nuvra_pack as a scripted build uses it: --strict turns every warning into a
# failure that writes nothing; the shortcut list is reviewed as the updater
# reads it; list keeps a list it did not write; build tells what it packs
# beyond the list and leaves hidden files and leftovers out; every error says
# what to give instead.
# Usage: pack_conventions_test.sh PATH_TO_NUVRA_PACK
. "$(dirname "$0")/pack_test_lib.sh"

PKG=$W/out/Nuvra_cnv_000001.nvup
"$PACK" keygen "$W/keys" > /dev/null
KEY=$W/keys/nuvra.key
PUB=$W/keys/nuvra.pub

# --- --strict: the same warning, a failure that writes nothing ----------------------------------
# Each setup makes the folder $F afresh.
setup_missing() { printf 'a.txt\r\nassente.txt\r\n' > "$F/nuvraagglist.txt"; echo a > "$F/a.txt"; }
setup_lf() { printf 'a.txt\nb.txt\n' > "$F/nuvraagglist.txt"; echo a > "$F/a.txt"; echo b > "$F/b.txt"; }
setup_bad_version() { printf 'App.exe,3.0\r\n' > "$F/nuvraagglist.txt"; make_pe "$F/App.exe" 3.0.0.0; }
setup_clean() {  # notes about hidden and unlisted files are no warnings
  printf 'a.txt\r\n' > "$F/nuvraagglist.txt"
  echo a > "$F/a.txt"
  echo x > "$F/extra.txt"
  echo x > "$F/.DS_Store"
}
setup_shortcut_unknown() { echo a > "$F/a.txt"; printf 'C,Nuvra\r\nX,foo\r\n' > "$F/shortcut_list.txt"; }
setup_shortcut_lf() { echo a > "$F/a.txt"; printf 'C,Nuvra\nL,a.txt\n' > "$F/shortcut_list.txt"; }
setup_shortcut_clean() { echo a > "$F/a.txt"; printf 'C,Nuvra\r\nL,a.txt\r\nS,desktop\r\n' > "$F/shortcut_list.txt"; }
setup_no_version() { make_pe "$F/Strano.exe" "1, 0, 0, 1"; echo a > "$F/a.txt"; }
setup_open_key() { setup_clean; cp "$KEY" "$W/open.key"; chmod 644 "$W/open.key"; }
built_package() { rm -f "$PKG"; "$PACK" build "$F" "$PKG" > /dev/null 2>&1; }

# setup | command (F: the folder, P: the package) | warning ("-": none) | file written
STRICT=(
  "setup_missing          | build F P              | \"assente.txt\" is not in the package | P"
  "setup_lf               | build F P              | WHOLE LIST AS ONE SINGLE LINE        | P"
  "setup_bad_version      | build F P              | has the version \"3.0\", which is not valid | P"
  "setup_clean            | build F P              | -                                    | P"
  "setup_open_key         | build F P --sign OPEN  | can be read by others than its owner | P"
  "setup_shortcut_unknown | sign F --key KEY       | line 2: \"X,foo\" is no command the updater knows | F/nuvrafirma_cartella.txt"
  "setup_shortcut_lf      | sign F --key KEY       | WHOLE LIST AS ONE SINGLE LINE        | F/nuvrafirma_cartella.txt"
  "setup_shortcut_clean   | sign F --key KEY       | -                                    | F/nuvrafirma_cartella.txt"
  "setup_shortcut_unknown | check F                | line 2: \"X,foo\" is no command the updater knows | -"
  "setup_shortcut_clean   | check F                | -                                    | -"
  "setup_missing          | check P                | \"assente.txt\" is not in the package | -"
  "setup_bad_version      | check P                | has the version \"3.0\", which is not valid | -"
  "setup_clean            | check P                | -                                    | -"
  "setup_no_version       | list F                 | has no valid ProductVersion of its own | F/nuvraagglist.txt"
  "setup_clean            | list F --force         | -                                    | F/nuvraagglist.txt"
)
for row in "${STRICT[@]}"; do
  IFS='|' read -r setup command warning written <<< "$row"
  setup=$(trim "$setup") command=$(trim "$command") warning=$(trim "$warning")
  written=$(trim "$written")
  for strict in "" --strict; do
    F=$W/strict
    rm -rf "$F" "$PKG" && mkdir -p "$F"
    $setup
    [[ $command == "check P" ]] && built_package
    # shellcheck disable=SC2206
    args=($command $strict)
    args=("${args[@]/#F/$F}")
    args=("${args[@]/#P/$PKG}")
    args=("${args[@]/#OPEN/$W/open.key}")
    args=("${args[@]/#KEY/$KEY}")
    target=${written/#F/$F}
    target=${target/#P/$PKG}
    [ "$target" != - ] && [[ $command != "check P" ]] && rm -f "$target"
    what="$command $strict after $setup"
    pack "${args[@]}"
    if [ "$warning" = - ]; then
      expect_rc 0 "$what"
      err_lacks "warning"
      [ "$target" != - ] && check "$what writes $written" test -e "$target"
    elif [ -z "$strict" ]; then
      expect_rc 0 "$what"
      err_has "warning: "
      err_has "$warning"
      [ "$target" != - ] && check "$what writes $written" test -e "$target"
    else
      expect_rc 1 "$what"
      err_has "$warning"
      check "$what says why it stops" grep -qE "^nuvra_pack [a-z]+: --strict: [1-9][0-9]* warning\(s\), so " "$ERR"
      if [ "$target" != - ] && [[ $command != "check P" ]]; then
        check "$what writes no $written" test ! -e "$target"
      fi
      check "$what leaves no temporary file" test -z "$(find "$F" "$W/out" -name '.*.tmp')"
    fi
  done
done

# --- the shortcut list, line by line as the updater reads it -------------------------------------
# list text (printf) | warning ("-": none)
SHORTCUTS=(
  'C,Nuvra\r\nL,a.txt\r\nS,desktop\r\n# nota\r\n\r\n            | -'
  'C,Nuvra\r\nNuvra\r\n                                          | line 2: "Nuvra" does not have exactly one comma'
  'C,Nuvra\r\nC,a,b\r\n                                          | line 2: "C,a,b" does not have exactly one comma'
  'C,Nuvra\r\nS,start\r\n                                        | line 2: "S,start" is no command the updater knows'
  'L,a.txt\r\nC,Nuvra\r\n                                        | line 1: "L,a.txt" comes before any C,folder line'
  'S,desktop\r\n                                                 | line 1: "S,desktop" comes before any C,folder line'
  'C,Nuvra\r\nL,a.txt\nL,b.txt\r\n                               | line 2: holds a line feed without a carriage return'
  'C,Nuvra\r\nL,a.txt\nL,b.txt\r\n                               | line 2: "L,a.txt\nL,b.txt" does not have exactly one comma'
  'C,Nu\001vra\r\nX\033[2J,y\r\n                                 | line 2: "X\x1B[2J,y" is no command'
)
for row in "${SHORTCUTS[@]}"; do
  IFS='|' read -r text warning <<< "$row"
  text=$(trim "$text") warning=$(trim "$warning")
  F=$W/shortcuts
  rm -rf "$F" && mkdir -p "$F"
  echo a > "$F/a.txt"
  # shellcheck disable=SC2059
  printf "$text" > "$F/shortcut_list.txt"
  for command in "check $F" "sign $F --key $KEY"; do
    # shellcheck disable=SC2086
    pack $command
    expect_rc 0 "${command%% *} of the shortcut list \"$text\""
    if [ "$warning" = - ]; then
      err_lacks "warning"
    else
      err_has "warning: shortcut_list.txt: $warning"
    fi
    # Every line of stderr is one message: no raw line feed or escape split
    # or coloured one.
    check "${command%% *}: no raw control character told for \"$text\"" \
      test -z "$(tr -d '\n' < "$ERR" | tr -d '[:print:]')"
    check "${command%% *}: no message broken across lines for \"$text\"" \
      test -z "$(grep -vE '^(warning|nuvra_pack|skipped|left out|not in the list)' "$ERR")"
  done
done

# --- list: what it skips, and a list it did not write -------------------------------------------
L=$W/list
mkdir -p "$L/sotto" "$L/.git"
for f in ok.txt .DS_Store 'notes.txt~' '.#bozza.txt' '#bozza.txt#' .leggimi.txt.swp Thumbs.db desktop.ini; do
  echo x > "$L/$f"
done
pack list "$L"
expect_rc 0 "list of a folder with hidden files and a subfolder"
check "only ok.txt listed" test "$(cat "$L/nuvraagglist.txt")" = $'ok.txt\r'
for f in .DS_Store 'notes.txt~' '.#bozza.txt' '#bozza.txt#' .leggimi.txt.swp Thumbs.db desktop.ini .git/; do
  err_has "skipped: $f (a hidden file or a leftover"
done
err_has "skipped: sotto/ (a subfolder"
printf 'ok.txt\r\n# a mano\r\n' > "$L/nuvraagglist.txt"
rm "$L/#bozza.txt#"  # a name that no list line can hold
pack list "$L" --include-hidden
expect_rc 1 "list over a list edited by hand"
check "the edited list is kept" test "$(cat "$L/nuvraagglist.txt")" = $'ok.txt\r\n# a mano\r'
pack list "$L" --include-hidden --force
expect_rc 0 "list --include-hidden --force"
check "hidden files listed when asked" test "$(tr -d '\r' < "$L/nuvraagglist.txt" | tr '\n' ' ')" = \
  ".#bozza.txt .DS_Store .leggimi.txt.swp Thumbs.db desktop.ini notes.txt~ ok.txt "

# --- build: what it leaves out, what the list does not name -------------------------------------
B=$W/build
mkdir -p "$B/Sub/.git" "$B/Sub/deep"
printf 'OK.TXT\r\nsub\\deep\\Dati.bin\r\n' > "$B/nuvraagglist.txt"  # another case, "\" separators
echo x > "$B/ok.txt"
echo x > "$B/Sub/deep/dati.bin"
echo x > "$B/extra.txt"
echo x > "$B/Sub/deep/altro.bin"
for f in .DS_Store 'notes.txt~' '.#x' '#x#' a.swp Thumbs.db desktop.ini Sub/.git/config Sub/deep/.DS_Store; do
  echo x > "$B/$f"
done
NAMES_WITHOUT="Sub/ Sub/deep/ Sub/deep/altro.bin Sub/deep/dati.bin extra.txt nuvraagglist.txt ok.txt"
NAMES_WITH="$NAMES_WITHOUT #x# .#x .DS_Store Sub/.git/ Sub/.git/config Sub/deep/.DS_Store Thumbs.db a.swp desktop.ini notes.txt~"
for hidden in "" --include-hidden; do
  rm -f "$PKG"
  # shellcheck disable=SC2086
  pack build "$B" "$PKG" $hidden --strict
  expect_rc 0 "build $hidden of a folder with hidden and unlisted files"
  err_lacks "warning"
  err_has "not in the list: extra.txt (packed"
  err_has "not in the list: Sub/deep/altro.bin (packed"
  err_lacks "not in the list: ok.txt"
  err_lacks "not in the list: Sub/deep/dati.bin"
  names=$(7z l -slt -p"$("$PACK" password "$PKG")" "$PKG" | sed -n 's/^Path = //p' | grep -v '^/' |
    sed 's|\\|/|g' | LC_ALL=C sort | tr '\n' ' ')
  if [ -z "$hidden" ]; then
    expected=$NAMES_WITHOUT
    for f in .DS_Store 'notes.txt~' '.#x' '#x#' a.swp Thumbs.db desktop.ini Sub/.git/ Sub/deep/.DS_Store; do
      err_has "left out: $f (a hidden file or a leftover"
    done
  else
    expected=$NAMES_WITH
    err_lacks "left out:"
  fi
  expected=$(tr ' ' '\n' <<< "$expected" | grep -v '^$' | sed 's|/$||' | LC_ALL=C sort | tr '\n' ' ')
  names=$(tr ' ' '\n' <<< "$names" | grep -v '^$' | sed 's|/$||' | LC_ALL=C sort | tr '\n' ' ')
  check "build $hidden packs exactly: $expected (got: $names)" test "$names" = "$expected"
done

# --- every error says what to give instead ------------------------------------------------------
E=$W/errors
mkdir -p "$E"
printf 'a.txt\r\n' > "$E/nuvraagglist.txt"
echo a > "$E/a.txt"
HEX64=$(head -c 32 /dev/urandom | xxd -p -c 64)
# command (E: the folder, P: a package, PUB, KEY, HEX: 64 hexadecimal digits) | exit | says | never says
ERRORS=(
  "sign E --key HEX        | 1 | the key was given as text; give the secret key FILE | No such file"
  "build E P --sign HEX    | 1 | the key was given as text; give the secret key FILE | No such file"
  "check P --key HEX       | 2 | the key was given as text; give the public key FILE  | not a public key"
  "build E P --sign PUB    | 1 | is a public key; signing needs the secret key file   | can be read by others"
  "sign E --key PUB        | 1 | is a public key; signing needs the secret key file   | can be read by others"
  "check E/missing         | 1 | no such file or folder; give a package (.nvup) or a deployment folder | package name rule"
  "version E/missing.exe   | 1 | no such file; give the program                       | none"
  "list E/missing          | 1 | no such folder; give the release folder              | -"
  "build E/missing P       | 1 | no such folder; give the release folder              | -"
  "build E P --bogus       | 2 | nuvra_pack build --help lists the options            | -"
  "check P --bogus         | 2 | nuvra_pack check --help lists the options            | -"
)
"$PACK" build "$E" "$PKG" > /dev/null 2>&1
for row in "${ERRORS[@]}"; do
  IFS='|' read -r command code says never <<< "$row"
  command=$(trim "$command") code=$(trim "$code") says=$(trim "$says")
  never=$(trim "$never")
  # shellcheck disable=SC2206
  args=($command)
  args=("${args[@]/#PUB/$PUB}")
  args=("${args[@]/#KEY/$KEY}")
  args=("${args[@]/#HEX/$HEX64}")
  args=("${args[@]/#E/$E}")
  args=("${args[@]/#P/$W/out/Nuvra_err_000001.nvup}")
  [[ $command == check* ]] && args=("${args[@]/#"$W/out/Nuvra_err_000001.nvup"/$PKG}")
  pack "${args[@]}"
  expect_rc "$code" "$command"
  err_has "$says"
  [ "$never" != - ] && { err_lacks "$never"; out_lacks "$never"; }
  out_lacks "$HEX64"
  check "nothing written by \"$command\"" test ! -e "$W/out/Nuvra_err_000001.nvup" -a ! -e "$E/nuvrafirma_cartella.txt"
done

# --- the updater's own words come with their meaning in English ----------------------------------
"$PACK" keygen "$W/keys2" > /dev/null
R=$W/reasons
mkdir -p "$R"
rm -f "$PKG"
"$PACK" build "$E" "$PKG" --sign "$KEY" > /dev/null 2>&1
cp "$PKG" "$R/Nuvra_cnv_000009.nvup"  # another name, another password
mkdir -p "$R/big"
printf 'dati.bin\r\n' > "$R/big/nuvraagglist.txt"
head -c 300000 /dev/urandom > "$R/big/dati.bin"  # the middle of the package is its data
"$PACK" build "$R/big" "$R/Nuvra_cnv_000001.nvup" > /dev/null 2>&1
damage_middle "$R/Nuvra_cnv_000001.nvup"
# package | key ("-": none) | the updater's words | their meaning
REASONS=(
  "$R/Nuvra_cnv_000009.nvup | -                 | password errata  | (wrong password"
  "$R/Nuvra_cnv_000001.nvup | -                 | danneggiato      | (the archive is damaged"
  "$PKG                     | $W/keys2/nuvra.pub | firma non valida | (the signature does not verify with this public key"
)
for row in "${REASONS[@]}"; do
  IFS='|' read -r package key words meaning <<< "$row"
  package=$(trim "$package") key=$(trim "$key") words=$(trim "$words") meaning=$(trim "$meaning")
  if [ "$key" = - ]; then pack check "$package"; else pack check "$package" --key "$key"; fi
  expect_rc 1 "check of ${package##*/} (${words})"
  check "${package##*/}: the updater's words quoted" grep -q "would not install: the updater logs \".*$words.*\" (" "$ERR"
  err_has "$meaning"
done

# --- the usage names the options -----------------------------------------------------------------
# command | options its usage names
for row in "build | --strict --include-hidden --zipcrypto --sign" "sign | --strict --key" \
  "check | --strict --key" "list | --force --strict --include-hidden"; do
  IFS='|' read -r command options <<< "$row"
  command=$(trim "$command")
  pack "$command" --help
  for option in $options; do out_has "$option"; done
done
pack keygen --help
out_lacks "--strict"

check "temporary folder left clean" test -z "$(ls -A "$TMPDIR")"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
