#!/bin/bash
# Signed packages installed by the Windows program under Wine: with the
# vendor's public key in the setting chiavepubblica, only a package whose
# signed manifest verifies and matches every extracted file is installed;
# anything else is refused, with nothing copied, exit code 2 and the reason
# in the warning box and the log. Without the setting, signed and unsigned
# packages install as before.
#
#   tests/wine/signatures.sh SETUP_EXE INSPECT_EXE NUVRA_PACK [SCREENSHOT_DIR]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

take_arguments --pack "$@"

NAME=Nuvra_upd_000012.nvup
PASS=$("$PACK" password "$NAME")

# Keys and packages, made once on the host.
S=$(mktemp -d /tmp/nuvra-wine-signed.XXXXXX)
trap 'rm -rf "$S"' EXIT
"$PACK" keygen "$S/vendor" >/dev/null
"$PACK" keygen "$S/other" >/dev/null
KEY=$(cat "$S/vendor/nuvra.pub")
mkdir -p "$S/src/doc" "$S/signed" "$S/other-key" "$S/unsigned"
printf 'readme.txt\r\ndoc\\guida.txt\r\napp.exe,2.0.0.0\r\n' >"$S/src/nuvraagglist.txt"
echo readme >"$S/src/readme.txt"
echo guida >"$S/src/doc/guida.txt"
make_pe "$S/src/app.exe" 2.0.0.0
"$PACK" build "$S/src" "$S/signed/$NAME" --sign "$S/vendor/nuvra.key" >/dev/null
"$PACK" build "$S/src" "$S/other-key/$NAME" --sign "$S/other/nuvra.key" >/dev/null
"$PACK" build "$S/src" "$S/unsigned/$NAME" >/dev/null
# Altered copies of the signed package, made by zip and 7-Zip.
alter() {  # alter OUT_DIR: the signed package's files in $S/x, changed by the caller
  rm -rf "$S/x"
  7z x -bd -y -p"$PASS" -o"$S/x" "$S/signed/$NAME" >/dev/null
}
mkdir -p "$S/changed" "$S/added" "$S/twin" "$S/missing"
alter && echo evil >"$S/x/readme.txt" && (cd "$S/x" && zip -q -r -P "$PASS" "$S/changed/$NAME" .)
alter && echo evil >"$S/x/evil.txt" &&
  (cd "$S/x" && 7z a -bd -tzip -mem=AES256 -p"$PASS" "$S/added/$NAME" . >/dev/null)
# A second readme, last in the archive, that Windows writes over the first.
alter && (cd "$S/x" && zip -q -r -P "$PASS" "$S/twin/$NAME" .) && mkdir -p "$S/y" &&
  echo evil >"$S/y/README.TXT" && (cd "$S/y" && zip -q -P "$PASS" "$S/twin/$NAME" README.TXT)
alter && rm "$S/x/doc/guida.txt" && (cd "$S/x" && zip -q -r -P "$PASS" "$S/missing/$NAME" .)
# The second readme first, as 7-Zip sorts names.
mkdir -p "$S/twin-first"
alter && mkdir -p "$S/y" && echo evil >"$S/y/README.TXT" &&
  (cd "$S/y" && zip -q -P "$PASS" "$S/twin-first/$NAME" README.TXT) &&
  (cd "$S/x" && zip -q -r -P "$PASS" "$S/twin-first/$NAME" .)

set_key() {  # set_key TEXT, "-" for no setting, "dword" for a number in its place
  case $1 in
    -) unset_setting chiavepubblica ;;
    dword) reg_write "$SETTINGS_KEY" chiavepubblica REG_DWORD 1 ;;
    *) set_setting chiavepubblica "$1" ;;
  esac
}

# package   | setting | expect ("installed", or the reason the package is refused)
CASES=(
  "signed    | key | installed"
  "signed    | -   | installed"
  "unsigned  | -   | installed"
  "unsigned  | key | pacchetto senza firma"
  "other-key | key | firma non valida"
  "changed   | key | voce modificata: \"readme.txt\""
  "added     | key | voce non elencata nella firma: \"evil.txt\""
  "twin      | key | voce ripetuta: \"readme.txt\""
  "missing   | key | voce mancante: \"doc/guida.txt\""
  "twin-first | key | voce ripetuta: \"README.TXT\""
  "signed    | dword | chiave pubblica delle impostazioni non leggibile: HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Nuvra\\Settings, valore \"chiavepubblica\": REG_DWORD invece di testo (REG_SZ)"
)

scenario_signatures() {
  local row package setting expect data log n=0
  set_setting archivio 'C:\nuvra\x.mdb'
  data=$(drive_c nuvra)
  mkdir -p "$(drive_c logs)"
  for row in "${CASES[@]}"; do
    IFS='|' read -r package setting expect <<<"$row"
    package=$(echo $package) setting=$(echo $setting)
    expect=${expect# }
    expect=${expect% }
    n=$((n + 1))
    local what="$package package, ${setting/key/key set}"
    [ "$setting" = - ] && what="$package package, no key set"
    [ "$setting" = dword ] && what="$package package, key setting not text"
    rm -rf "$data" && mkdir -p "$data/doc"
    case $setting in
      key) set_key "$KEY" ;;
      *) set_key "$setting" ;;
    esac
    make_program_folder "program $n"
    cp "$S/$package/$NAME" "$APP/$NAME"
    log=$(drive_c "logs/$n.log")
    start_program "$APP/setup_nuvra_zip.exe" /S "/LOG=C:\\logs\\$n.log"
    if [ "$expect" = installed ]; then
      expect_eq "$what: exit code" "$(program_exit_code)" 0
      expect_eq "$what: plain entry" "$(cat "$data/readme.txt" 2>&1)" readme
      expect_eq "$what: entry in a subfolder" "$(cat "$data/doc/guida.txt" 2>&1)" guida
      expect_true "$what: executable" cmp -s "$S/src/app.exe" "$data/app.exe"
      expect_true "$what: signature checked only with a key" \
        test "$(grep -c 'firma verificata' "$log")" -eq "$([ "$setting" = key ] && echo 1 || echo 0)"
    else
      expect_eq "$what: exit code" "$(program_exit_code)" 2
      expect_eq "$what: nothing copied" "$(find "$data" -type f)" ""
      expect_true "$what: the log says why ($expect)" \
        grep -qF "ERRORE verifica firma \"$(win_path "$APP")\\$NAME\": pacchetto rifiutato, $expect" "$log"
      # Every refusal here is made before anything of the package is written.
      expect_eq "$what: refused before extracting" "$(grep -c 'estratto in' "$log")" 0
    fi
  done

  # The warning box, as the user sees it.
  rm -rf "$data" && mkdir -p "$data/doc"
  set_key "$KEY"
  make_program_folder "program shown"
  cp "$S/unsigned/$NAME" "$APP/$NAME"
  start_program "$APP/setup_nuvra_zip.exe"
  check_box refused "SetupNuvraZip" \
    "Un'operazione non è riuscita:<CR><LF>verifica firma \"$(win_path "$APP")\\$NAME\": pacchetto rifiutato, pacchetto senza firma" \
    warning
  check_box refused-then-done "" "Operazione conclusa" information
  expect_eq "refused, shown: exit code" "$(program_exit_code)" 2
  expect_eq "refused, shown: nothing copied" "$(find "$data" -type f)" ""
}

# A refused package with a greater name does not keep the signed one out: the
# packages are tried from the greatest name down, and the box names the one
# refused on the way.
scenario_greater_refused() {
  local data greater=Nuvra_upd_000099.nvup
  set_setting archivio 'C:\nuvra\x.mdb'
  data=$(drive_c nuvra)
  rm -rf "$data" && mkdir -p "$data/doc"
  set_key "$KEY"
  make_program_folder "program greater"
  cp "$S/signed/$NAME" "$APP/$NAME"
  head -c 5000 /dev/zero >"$APP/$greater"
  start_program "$APP/setup_nuvra_zip.exe"
  check_box greater-refused "SetupNuvraZip" \
    "Un'operazione non è riuscita:<CR><LF>verifica firma \"$(win_path "$APP")\\$greater\": pacchetto rifiutato, manifesto della firma non leggibile: non e' un archivio zip" \
    warning
  check_box greater-refused-then-done "" "Operazione conclusa" information
  expect_eq "greater refused: exit code" "$(program_exit_code)" 2
  expect_eq "greater refused: the signed package installed" "$(cat "$data/readme.txt" 2>&1)" readme
}

# A signed package names itself, and once a newer one is installed the older
# one does not come back; the name is remembered beside the settings. Last:
# it leaves the newer name remembered.
scenario_name_and_order() {
  local data newer=Nuvra_upd_000013.nvup log
  "$PACK" build "$S/src" "$S/$newer" --sign "$S/vendor/nuvra.key" >/dev/null
  set_setting archivio 'C:\nuvra\x.mdb'
  data=$(drive_c nuvra)
  set_key "$KEY"
  mkdir -p "$(drive_c logs)"
  log=$(drive_c logs/order.log)

  rm -rf "$data" && mkdir -p "$data/doc"
  make_program_folder "program renamed"
  cp "$S/signed/$NAME" "$APP/Nuvra_zzz_000012.nvup"
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\order.log'
  expect_eq "renamed: exit code" "$(program_exit_code)" 2
  expect_true "renamed: the log says why" grep -qF \
    "pacchetto rifiutato, pacchetto firmato con un altro nome: \"$NAME\"" "$log"

  rm -rf "$data" && mkdir -p "$data/doc"
  make_program_folder "program newer"
  cp "$S/$newer" "$APP/$newer"
  start_program "$APP/setup_nuvra_zip.exe" /S
  expect_eq "newer: exit code" "$(program_exit_code)" 0
  expect_true "newer: remembered beside the settings" \
    sh -c "'$WINE' reg query '$SETTINGS_KEY' /v pacchettofirmato 2>/dev/null | tr -d '\r' | grep -qF '$newer'"

  rm -rf "$data" && mkdir -p "$data/doc"
  make_program_folder "program older"
  cp "$S/signed/$NAME" "$APP/$NAME"
  start_program "$APP/setup_nuvra_zip.exe"
  check_box older-refused "SetupNuvraZip" \
    "Un'operazione non è riuscita:<CR><LF>verifica firma \"$(win_path "$APP")\\$NAME\": pacchetto rifiutato, pacchetto più vecchio di quello installato (\"$newer\")" \
    warning
  check_box older-refused-then-done "" "Operazione conclusa" information
  expect_eq "older: exit code" "$(program_exit_code)" 2
  expect_eq "older: nothing copied" "$(find "$data" -type f)" ""
}

# The program folder signed too: with a key set, a loose file or shortcut
# list is used only as the folder's manifest (nuvra_pack sign) lists it. An
# unsigned app.exe dropped beside the program stays there, and does not keep
# the package's app.exe out; a changed shortcut list makes no shortcut.
scenario_signed_folder() {
  local data log
  set_setting archivio 'C:\nuvra\x.mdb'
  data=$(drive_c nuvra)
  set_key "$KEY"
  unset_setting pacchettofirmato
  unset_setting cartellafirmata
  mkdir -p "$(drive_c logs)"
  make_pe "$S/app99.exe" 99.0.0.0
  signed_program_folder() {  # signed_program_folder NAME
    make_program_folder "$1"
    echo dati >"$APP/dati.txt"
    printf 'C,Menu\r\nL,dati.txt\r\n' >"$APP/shortcut_list.txt"
    cp "$S/signed/$NAME" "$APP/$NAME"
    "$PACK" sign "$APP" --key "$S/vendor/nuvra.key" >/dev/null
  }

  rm -rf "$data" && mkdir -p "$data/doc"
  signed_program_folder "program signed folder"
  start_program "$APP/setup_nuvra_zip.exe" /S
  expect_eq "signed folder: exit code" "$(program_exit_code)" 0
  expect_eq "signed folder: loose file copied" "$(cat "$data/dati.txt" 2>&1)" dati
  expect_true "signed folder: its shortcut made" test -f "$data/Menu/dati.txt.lnk"
  expect_true "signed folder: the manifest stays beside the program" \
    test ! -e "$data/nuvrafirma_cartella.txt"

  rm -rf "$data" && mkdir -p "$data/doc"
  signed_program_folder "program unsigned files"
  cp "$S/app99.exe" "$APP/app.exe"
  printf 'L,app.exe\r\n' >>"$APP/shortcut_list.txt"
  start_program "$APP/setup_nuvra_zip.exe"
  check_box unsigned-files "SetupNuvraZip" \
    "Alcune operazioni non sono riuscite:<CR><LF>verifica firma \"$(win_path "$APP")\\app.exe\": file lasciato, non elencato in nuvrafirma_cartella.txt<CR><LF>verifica firma \"$(win_path "$APP")\\shortcut_list.txt\": file lasciato, contenuto diverso da quello firmato" \
    warning
  check_box unsigned-files-then-done "" "Operazione conclusa" information
  expect_eq "unsigned files: exit code" "$(program_exit_code)" 2
  expect_true "unsigned files: app.exe is the package's" cmp -s "$S/src/app.exe" "$data/app.exe"
  expect_eq "unsigned files: the signed loose file copied" "$(cat "$data/dati.txt" 2>&1)" dati
  expect_true "unsigned files: no shortcut" test ! -e "$data/Menu"

  rm -rf "$data" && mkdir -p "$data/doc"
  echo vecchio >"$data/dati.txt"
  signed_program_folder "program changed file"
  echo DATI >"$APP/dati.txt"
  log=$(drive_c logs/folder.log)
  rm -f "$log"
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\folder.log'
  expect_eq "changed loose file: exit code" "$(program_exit_code)" 2
  expect_eq "changed loose file: the old one stays" "$(cat "$data/dati.txt" 2>&1)" vecchio
  expect_true "changed loose file: the log says why" grep -qF \
    "ERRORE copia \"$(win_path "$APP")\\dati.txt\" -> \"C:\\nuvra\\dati.txt\": contenuto diverso da quello firmato" \
    "$log"
  expect_true "changed loose file: the shortcuts made" test -f "$data/Menu/dati.txt.lnk"
}

# The folder manifest binds an order: the newest folder taken is remembered
# beside the settings by its time of signing, and an older one put back is
# refused whole, with one line; one signed at the same time is taken.
scenario_folder_order() {
  local data
  set_setting archivio 'C:\nuvra\x.mdb'
  data=$(drive_c nuvra)
  set_key "$KEY"
  unset_setting pacchettofirmato
  unset_setting cartellafirmata
  # release N TIME: the program folder of release N, its manifest signed at
  # TIME (written again and signed with the vendor's key by OpenSSL).
  release() {
    make_program_folder "program release $1 $2"
    echo "dati $1" >"$APP/dati.txt"
    "$PACK" sign "$APP" --key "$S/vendor/nuvra.key" >/dev/null
    sed '$d' "$APP/nuvrafirma_cartella.txt" | sed "3s/.*/signed $2/" >"$S/body"
    { printf '302e020100300506032b657004220420'; head -c 64 "$S/vendor/nuvra.key"; } |
      xxd -r -p >"$S/key.der"
    openssl pkeyutl -sign -inkey "$S/key.der" -keyform DER -rawin -in "$S/body" -out "$S/sig"
    { cat "$S/body"; printf 'ed25519 %s\n' "$(xxd -p -c 64 "$S/sig")"; } >"$APP/nuvrafirma_cartella.txt"
  }
  rm -rf "$data" && mkdir -p "$data"
  release 2 2021-06-01T10:00:00Z
  start_program "$APP/setup_nuvra_zip.exe" /S
  expect_eq "release 2: exit code" "$(program_exit_code)" 0
  expect_eq "release 2: taken" "$(cat "$data/dati.txt" 2>&1)" "dati 2"
  expect_true "release 2: remembered beside the settings" \
    sh -c "'$WINE' reg query '$SETTINGS_KEY' /v cartellafirmata 2>/dev/null | tr -d '\r' | grep -qF 2021-06-01T10:00:00Z"

  release 1 2021-01-01T10:00:00Z
  start_program "$APP/setup_nuvra_zip.exe"
  check_box older-folder "SetupNuvraZip" \
    "Un'operazione non è riuscita:<CR><LF>verifica firma \"$(win_path "$APP")\\nuvrafirma_cartella.txt\": cartella rifiutata, cartella firmata il 2021-01-01T10:00:00Z, prima di quella installata (firmata il 2021-06-01T10:00:00Z)" \
    warning
  check_box older-folder-then-done "" "Operazione conclusa" information
  expect_eq "release 1 put back: exit code" "$(program_exit_code)" 2
  expect_eq "release 1 put back: nothing taken" "$(cat "$data/dati.txt" 2>&1)" "dati 2"

  rm -f "$data/dati.txt"
  release 2 2021-06-01T10:00:00Z
  start_program "$APP/setup_nuvra_zip.exe" /S
  expect_eq "release 2 again: exit code" "$(program_exit_code)" 0
  expect_eq "release 2 again: taken" "$(cat "$data/dati.txt" 2>&1)" "dati 2"
  unset_setting cartellafirmata
}

run_scenarios --one-prefix "Wine signatures" scenario_signatures scenario_greater_refused \
  scenario_name_and_order scenario_signed_folder scenario_folder_order
