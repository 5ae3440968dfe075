#!/bin/bash
# The failure kinds of tests/shared/failure_table.sh through the Linux
# program: for each row the exit code, the warning box, the log and what the
# run leaves behind.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../shared/failure_table.sh"

failure_reason() {
  case $1 in
    TARGET_IS_FOLDER | LINK_IS_FOLDER) echo "Is a directory" ;;
    FOLDER_IS_FILE) echo "File exists" ;;
    *) echo "@$1@" ;;
  esac
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }  # host path outside C: -> Windows form

PASS=$(password_for "$FAILURE_PACKAGE")
while read -r row code log line; do
  new_world
  mkdir -p "$DATA" "$WORLD/work" "$WORLD/logs"
  failure_setup "$row" "$DATA" "$PROG" "$WORLD/work" "$PASS"
  if [ "$log" = written ]; then logfile=$WORLD/logs/run.log; else logfile=$WORLD/missing/run.log; fi
  run_program "/LOG=$logfile"
  # A package that failed leaves no folder; the box names the one it had.
  temp=$TMPDIR/$(grep -o 'rad[0-9A-Z]\{8\}\.tmp' "$OUT" | head -n 1)
  expected=$(failure_line "$line" 'C:\nuvra' "$(winpath "$PROG")" "$(winpath "$temp")")
  if [ "$row" = extraction-package ]; then
    check_that "$row: the package's folder is gone, marker and all" \
      test -z "$(find "$TMPDIR" -maxdepth 1 -name 'rad*')"
  fi

  check_rc "$code" "$row"
  boxes_seen=$(grep '^\[message\]' "$OUT" | tr '\n' '|')
  if [ "$line" = - ]; then
    check_equal "$row: only the completion box" "$boxes_seen" '[message] title="" icon=information|'
  else
    check_equal "$row: the warning box, then the completion box" "$boxes_seen" \
      '[message] title="SetupNuvraZip" icon=warning|[message] title="" icon=information|'
    check_equal "$row: the warning box's text" \
      "$(sed -n '/icon=warning$/,/^\[/p' "$OUT" | grep '^| ')" \
      "$(printf "| Un'operazione non è riuscita:\n| %s" "$expected")"
  fi
  check_out '| Operazione conclusa'
  # A log that could not be written is named in the completion box, the
  # only place left to say it.
  if [ "$log" = written ]; then
    check_no_out 'Registro non scritto'
  else
    check_equal "$row: the completion box names the log" \
      "$(sed -n '/^\[message\] title="" icon=information$/,$p' "$OUT" | grep '^| ')" \
      "$(printf '| Operazione conclusa\n| Registro non scritto: "%s" (No such file or directory)' "$logfile")"
  fi
  if [ "$log" = written ]; then
    lines=$(cut -c21- "$logfile" 2>/dev/null)
    check_equal "$row: the log lists the failure" "$(grep '^ERRORE ' <<<"$lines")" "ERRORE $expected"
    check_equal "$row: the log ends with the outcome" "$(tail -n 1 <<<"$lines")" \
      "fine: 1 operazione non riuscita; esito $code"
  else
    check_that "$row: no log written" test ! -e "$WORLD/missing"
  fi
  failure_after "$row" "$DATA"
done < <(failure_rows)

finish
