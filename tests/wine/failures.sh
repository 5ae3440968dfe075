#!/bin/bash
# The failure kinds of tests/shared/failure_table.sh through the Windows
# program under Wine: for each row the exit code, the boxes shown, the log
# and what the run leaves behind. The rows share one Wine prefix, each with
# its own data and program folders.
#
#   tests/wine/failures.sh SETUP_EXE INSPECT_EXE NUVRA_PACK
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"
source "$HERE/../shared/failure_table.sh"

take_arguments --pack "$@"

# Wine's English messages.
export LC_ALL=C.UTF-8
failure_reason() {
  case $1 in
    TARGET_IS_FOLDER) echo "Access denied." ;;
    LINK_IS_FOLDER) echo "Access denied." ;;
    FOLDER_IS_FILE) echo "File already exists." ;;
    *) echo "@$1@" ;;
  esac
}

PASS=$("$PACK" password "$FAILURE_PACKAGE")
extraction_folders() { ls -d "$WINEPREFIX"/drive_c/users/*/Temp/rad*.tmp 2>/dev/null; }

scenario_failure_table() {
  local row code log line data logfile winlog before temp expected boxes lines done_box
  mkdir -p "$(drive_c logs)"
  while read -r row code log line; do
    echo "-- $row"
    data=$(drive_c "$row")
    mkdir -p "$data" "$T/work-$row"
    set_setting archivio "C:\\$row\\archivio.mdb"
    make_program_folder "program $row"
    failure_setup "$row" "$data" "$APP" "$T/work-$row" "$PASS"
    if [ "$log" = written ]; then winlog="C:\\logs\\$row.log"; else winlog="C:\\missing\\$row.log"; fi
    logfile=$(drive_c "${winlog:3}")
    logfile=${logfile//\\//}
    before=$(extraction_folders)
    start_program "$APP/setup_nuvra_zip.exe" "/LOG=$winlog"
    answer_boxes || fail "$row: a box stays"
    check_equal "$row: exit code" "$(program_exit_code)" "$code"
    # A package that failed leaves no folder; the box names the one it had.
    temp=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp | head -n 1)/$(grep -o 'rad[0-9A-Z]\+\.tmp' "$T/boxes" | head -n 1)
    if [ "$row" = extraction-package ]; then
      check_equal "$row: the package's folder is gone" "$(comm -13 <(echo "$before") <(extraction_folders))" ""
    fi
    expected=$(failure_line "$line" "C:\\$row" "$(win_path "$APP")" "$(win_path "$temp")")
    done_box="Operazione conclusa"
    # A log that could not be written is named beside it.
    [ "$log" = written ] || done_box+="<CR><LF>Registro non scritto: \"$winlog\" (Path not found.)"
    if [ "$line" = - ]; then
      boxes="|$done_box"
    else
      boxes=$(printf "SetupNuvraZip|Un'operazione non è riuscita:<CR><LF>%s\n|%s" \
        "$expected" "$done_box")
    fi
    check_equal "$row: the boxes shown" "$(cat "$T/boxes")" "$boxes"
    if [ "$log" = written ]; then
      lines=$(tr -d '\r' <"$logfile" 2>/dev/null | cut -c21-)
      check_equal "$row: the log lists the failure" "$(grep '^ERRORE ' <<<"$lines")" "ERRORE $expected"
      check_equal "$row: the log ends with the outcome" "$(tail -n 1 <<<"$lines")" \
        "fine: 1 operazione non riuscita; esito $code"
    else
      check_that "$row: no log written" test ! -e "$(drive_c missing)"
    fi
    failure_after "$row" "$data"
  done < <(failure_rows)
}

run_scenarios --one-prefix "Wine failure table" scenario_failure_table
