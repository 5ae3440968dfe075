#!/bin/bash
# Packages built to exhaust the disk, through the Windows program under Wine
# (tests/shared/hostile_zip.py writes them): one whose entries all read the
# same data is refused before anything is written, and told as a failure
# that names the package; one that declares more
# than the temporary folder's volume has free fails, saying how much is
# needed and how much is free. Neither leaves anything behind.
#
#   tests/wine/hostile_packages.sh SETUP_EXE INSPECT_EXE NUVRA_PACK [SCREENSHOT_DIR]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

take_arguments --pack "$@"
require_commands python3 mount

HOSTILE=$HERE/../shared/hostile_zip.py
NAME=Nuvra_upd_000012.nvup

# The user's temporary folder on the host, where packages are extracted.
temp_folder() {
  local folder
  for folder in "$WINEPREFIX"/drive_c/users/*/Temp; do
    [ "$folder" = "$WINEPREFIX/drive_c/users/Public/Temp" ] || { echo "$folder"; return; }
  done
}
leftovers() { find "$(temp_folder)" -mindepth 1 -maxdepth 1 -name 'rad*' | sort; }

# run_silently: runs the program of $APP with a log; sets $code and $log.
run_silently() {
  mkdir -p "$(drive_c logs)"
  rm -f "$(drive_c logs/run.log)"
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\run.log'
  code=$(program_exit_code)
  log=$(tr -d '\r' <"$(drive_c logs/run.log)" 2>/dev/null | cut -c21-)
}

scenario_overlap() {
  local data before
  data=$(drive_c nuvra)
  mkdir -p "$data"
  echo old >"$data/kept.txt"
  set_setting archivio 'C:\nuvra\x.mdb'
  make_program_folder "overlap"
  python3 "$HOSTILE" full-overlap "$APP/$NAME" 400
  before=$(leftovers)
  run_silently
  expect_eq "overlap: exit code" "$code" 2
  expect_true "overlap: the error names the package and says why" grep -qE \
    '^ERRORE estrazione ".*\\Nuvra_upd_000012\.nvup": pacchetto rifiutato, archivio danneggiato o costruito ad arte: dati sovrapposti' \
    <<<"$log"
  expect_eq "overlap: the data folder is as it was" "$(ls -A "$data")" kept.txt
  expect_eq "overlap: nothing left in the temporary folder" "$(leftovers)" "$before"
}

scenario_free_space() {
  local temp
  set_setting archivio 'C:\small\x.mdb'
  mkdir -p "$(drive_c small)"
  make_program_folder "free space"
  python3 "$HOSTILE" big "$APP/$NAME" 64
  temp=$(temp_folder)
  if ! mount -t tmpfs -o size=1m tmpfs "$temp"; then
    fail "free space: mounting a small tmpfs needs root's mount rights"
    return
  fi
  run_silently
  expect_eq "free space: exit code" "$code" 2
  expect_true "free space: the error says what is needed and what is free" grep -qE \
    '^ERRORE estrazione "C:\\users\\[^\\]+\\Temp\\rad[0-9A-Z]+\.tmp": spazio su disco insufficiente: servono 67\.108\.873 byte, liberi [0-9.]+ byte$' \
    <<<"$log"
  expect_eq "free space: the small volume is empty" "$(ls -A "$temp")" ""
  expect_eq "free space: nothing installed" "$(ls -A "$(drive_c small)")" ""
  [ "$FAILED" = 0 ] || echo "$log"
  umount "$temp"
}

run_scenarios --one-prefix "Wine hostile packages" scenario_overlap scenario_free_space
