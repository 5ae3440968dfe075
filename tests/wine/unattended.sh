#!/bin/bash
# Unattended use of the Windows program under Wine: failed operations listed
# in a warning box before "Operazione conclusa", written to the /LOG= file and
# told by the exit code; the silent switch, which shows nothing at all. The
# failures are ones root can't get past: a folder where a loose file goes, an
# update-list line naming a file the package lacks, and a target on a
# read-only bind mount. The scenarios share one Wine prefix, each with its own
# data and program folders.
#
#   tests/wine/unattended.sh SETUP_EXE INSPECT_EXE NUVRA_PACK [SCREENSHOT_DIR]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

take_arguments --pack "$@"

# The reasons are the system's messages in the user's language; these are
# Wine's English ones.
export LC_ALL=C.UTF-8
DENIED="Access denied."
NOT_FOUND="File not found."

NAME=Nuvra_upd_000001.nvup
PASS=$("$PACK" password "$NAME")

# Read-only bind mounts made here, undone however the script ends.
MOUNTS=()
unmount_all() {
  local m
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null; done
  MOUNTS=()
}
trap unmount_all EXIT

# The folders the program extracts packages into.
extraction_folders() { ls -d "$WINEPREFIX"/drive_c/users/*/Temp/rad*.tmp 2>/dev/null; }

# The waiting installer, built once.
waiting_setup() {
  [ -f "$T/waiting-setup.exe" ] || make_waiting_setup "$T/waiting-setup.exe"
  echo "$T/waiting-setup.exe"
}

# prepare_failures NAME: a data folder C:\NAME and a program folder that make
# the run fail three times, and a setting that points there. A loose file
# clash.txt meets a folder of that name; the package's list names absent.txt,
# which the package lacks, and locked.txt for the read-only folder ro (left
# out, with a SKIP, where no bind mount can be made). The package also holds
# a nested archive whose setup.exe waits for the file "go" in the data folder.
# Sets DATA (the host path), APP, and EXPECTED_SOURCES and EXPECTED_TARGETS,
# the copies that must fail, in the order the run meets them, with their
# Windows reasons in EXPECTED_REASONS; the extraction folder is not known yet
# and stands as @TEMP@.
prepare_failures() {
  local name=$1 content=$T/content-$1
  DATA=$(drive_c "$name")
  mkdir -p "$DATA/clash.txt" "$DATA/ro" "$T/ro-$name" "$content/nested"
  echo old >"$T/ro-$name/locked.txt"
  set_setting archivio "C:\\$name\\archivio.mdb"
  make_program_folder "program $name"
  echo clash >"$APP/clash.txt"
  echo fine >"$APP/fine.txt"

  EXPECTED_SOURCES=("$(win_path "$APP")\\clash.txt" '@TEMP@\absent.txt')
  EXPECTED_TARGETS=("C:\\$name\\clash.txt" "C:\\$name\\absent.txt")
  EXPECTED_REASONS=("$DENIED" "$NOT_FOUND")
  printf 'present.txt\r\nabsent.txt\r\n' >"$content/nuvraagglist.txt"
  if mount --bind "$T/ro-$name" "$DATA/ro" 2>/dev/null; then
    MOUNTS+=("$DATA/ro")
    if mount -o remount,bind,ro "$DATA/ro" 2>/dev/null; then
      printf 'locked.txt,,$DATI\\ro\r\n' >>"$content/nuvraagglist.txt"
      EXPECTED_SOURCES+=('@TEMP@\locked.txt')
      EXPECTED_TARGETS+=("C:\\$name\\ro\\locked.txt")
      EXPECTED_REASONS+=("$DENIED")
    else
      unmount_all
    fi
  fi
  [ ${#MOUNTS[@]} -gt 0 ] ||
    part_not_run "$name: a read-only target: a read-only bind mount needs root's mount rights"
  printf 'wait_xx1.zip\r\n' >>"$content/nuvraagglist.txt"
  echo present >"$content/present.txt"
  echo new >"$content/locked.txt"
  cp "$(waiting_setup)" "$content/nested/setup.exe"
  (cd "$content/nested" && zip -q -P "$PASS" ../wait_xx1.zip setup.exe)
  rm -rf "$content/nested"
  (cd "$content" && zip -q -P "$PASS" "$APP/$NAME" ./*)
}

# failure_lines TEMP: the expected failures, one line each as the box and the
# log give them, the extraction folder being TEMP.
failure_lines() {
  local n
  for n in "${!EXPECTED_SOURCES[@]}"; do
    echo "copia \"${EXPECTED_SOURCES[n]/@TEMP@/$1}\" -> \"${EXPECTED_TARGETS[n]}\": ${EXPECTED_REASONS[n]}"
  done
}

# The lines of the input as a box's text shows them, with <CR><LF> between.
join_lines() { awk 'NR > 1 { printf "<CR><LF>" } { printf "%s", $0 }'; }

# check_outcome NAME LOG TEMP: what the failing run left behind, and its log.
check_outcome() {
  local name=$1 log=$2 temp=$3 lines
  expect_true "$name: loose file beside the clash copied" cmp -s "$APP/fine.txt" "$DATA/fine.txt"
  expect_eq "$name: package file beside the failures installed" "$(cat "$DATA/present.txt" 2>&1)" \
    present
  expect_true "$name: the clashing folder stays a folder" test -d "$DATA/clash.txt"
  expect_true "$name: no absent.txt made" test ! -e "$DATA/absent.txt"
  if [ ${#MOUNTS[@]} -gt 0 ]; then
    expect_eq "$name: the read-only target keeps its content" "$(cat "$DATA/ro/locked.txt" 2>&1)" old
  fi
  expect_true "$name: no half-written file left" test -z "$(find "$DATA" -name '~nvz*')"

  lines=$(tr -d '\r' <"$log" 2>/dev/null)
  expect_true "$name: log written" test -n "$lines"
  expect_eq "$name: log lines end in CR LF, as Windows text files do" \
    "$(grep -c $'\r$' "$log")" "$(wc -l <"$log")"
  expect_eq "$name: every log line is timestamped" \
    "$(grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' <<<"$lines")" ""
  lines=$(cut -c21- <<<"$lines")
  expect_true "$name: log names the data folder" \
    grep -qF "cartella predefinita: \"C:\\${DATA##*/}\"" <<<"$lines"
  expect_eq "$name: log lists each failure" "$(grep '^ERRORE ' <<<"$lines")" \
    "$(failure_lines "$temp" | sed 's/^/ERRORE /')"
  expect_eq "$name: log ends with the outcome" "$(tail -n 1 <<<"$lines")" \
    "fine: ${#EXPECTED_SOURCES[@]} operazioni non riuscite; esito 2"
}

# watch_run NAME: looks at the desktop again and again until the program has
# ended; any window fails NAME. A message box would hold the program until
# answered, so none can slip between two looks; one found is left unanswered
# and the program ended.
watch_run() {
  local name=$1 looks=0 seen=""
  while [ ! -f "$T/exit_code" ] && [ $looks -lt $WAIT_LIMIT ]; do
    seen=$(inspect | grep '^window ')
    looks=$((looks + 1))
    [ -z "$seen" ] || break
  done
  if [ -n "$seen" ]; then
    fail "$name: no window and no message box while it runs"
    echo "$seen"
    "$WINESERVER" -k
  else
    pass "$name: no window and no message box while it runs ($looks looks)"
  fi
}

# nothing_on_screen NAME: the inspector finds no window, and the screen shows
# one colour.
nothing_on_screen() {
  local name=$1 shot=$T/shot.png
  expect_eq "$name: the inspector finds no window" "$(inspect | grep '^window ')" ""
  screenshot "$shot"
  [ -n "$SHOTS" ] && cp "$shot" "$SHOTS/$name.png"
  expect_eq "$name: the screen is blank" \
    "$(/usr/bin/convert "$shot" -format '%[fx:standard_deviation]' info:)" 0
}

# Three failures, shown: the warning box lists them, then "Operazione
# conclusa"; the log has them; exit code 2.
scenario_failures_shown() {
  prepare_failures shown
  failures_shown
  unmount_all
}
# The package folder a run names in its log, as it writes the log; the run
# removes the folder when it is done with it.
logged_extraction_folder() {  # logged_extraction_folder LOG
  tr -d '\r' <"$1" 2>/dev/null | sed -n 's/.*pacchetto ".*" estratto in "\(.*\)"$/\1/p' | tail -n 1
}

failures_shown() {
  local before temp
  mkdir -p "$(drive_c logs)"
  touch "$DATA/go"
  before=$(extraction_folders)
  start_program "$APP/setup_nuvra_zip.exe" '/LOG=C:\logs\shown.log'
  if ! wait_for_window '#32770'; then
    fail "failures-shown: a message box appears"
    cat "$T/program.out"
    return
  fi
  temp=$(logged_extraction_folder "$(drive_c logs/shown.log)")
  expect_true "failures-shown: the log names the package's folder" test -n "$temp"
  check_box failures-shown "SetupNuvraZip" \
    "Alcune operazioni non sono riuscite:<CR><LF>$(failure_lines "$temp" | join_lines)" \
    warning
  check_box failures-shown-then-done "" "Operazione conclusa" information
  expect_eq "failures-shown: exit code" "$(program_exit_code)" 2
  expect_eq "failures-shown: no package folder left" \
    "$(comm -13 <(echo "$before") <(extraction_folders))" ""
  check_outcome failures-shown "$(drive_c logs/shown.log)" "$temp"
}

# The same failures with /S: nothing on screen, also while the nested
# setup.exe holds the run where the window would show; the same log; exit 2.
scenario_failures_silent() {
  local before temp
  prepare_failures silent
  mkdir -p "$(drive_c logs)"
  before=$(extraction_folders)
  start_program "$APP/setup_nuvra_zip.exe" /s '/LOG=C:\logs\silent.log'
  expect_true "failures-silent: the nested setup.exe starts" wait_for_file "$DATA/started"
  nothing_on_screen failures-silent-during-run
  touch "$DATA/go"
  watch_run failures-silent
  expect_eq "failures-silent: exit code" "$(program_exit_code)" 2
  expect_eq "failures-silent: no package folder left" \
    "$(comm -13 <(echo "$before") <(extraction_folders))" ""
  temp=$(logged_extraction_folder "$(drive_c logs/silent.log)")
  expect_true "failures-silent: the log names the package's folder" test -n "$temp"
  check_outcome failures-silent "$(drive_c logs/silent.log)" "$temp"
  unmount_all
}

# /S with a missing data folder: nothing on screen, exit code 1.
scenario_silent_missing_data_folder() {
  local log
  log=$(drive_c logs/missing.log)
  mkdir -p "$(drive_c logs)"
  set_setting archivio 'C:\manca\x.mdb'
  make_program_folder "program missing"
  echo loose >"$APP/a.txt"
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\missing.log'
  watch_run silent-missing-data-folder
  expect_eq "silent-missing-data-folder: exit code" "$(program_exit_code)" 1
  expect_true "silent-missing-data-folder: nothing is created" test ! -e "$(drive_c manca)"
  expect_eq "silent-missing-data-folder: log ends with the outcome" \
    "$(tail -n 1 "$log" 2>&1 | tr -d '\r' | cut -c21-)" "la cartella predefinita non esiste: esito 1"
}

# A nested setup.exe that is not a program: the run records the failure with
# Windows' reason and ends with exit 2, shown and silent alike.
scenario_setup_not_a_program() {
  local content=$T/content-notprog log
  DATA=$(drive_c notprog)
  mkdir -p "$DATA" "$content/nested" "$(drive_c logs)"
  set_setting archivio 'C:\notprog\archivio.mdb'
  make_program_folder "program notprog"
  printf 'lib_xx3.zip\r\n' >"$content/nuvraagglist.txt"
  echo "not a program" >"$content/nested/setup.exe"
  (cd "$content/nested" && zip -q -P "$PASS" ../lib_xx3.zip setup.exe)
  (cd "$content" && zip -q -P "$PASS" "$APP/$NAME" nuvraagglist.txt lib_xx3.zip)
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\notprog.log'
  expect_eq "setup not a program: exit code" "$(program_exit_code)" 2
  log=$(tr -d '\r' <"$(drive_c logs/notprog.log)" | cut -c21-)
  expect_eq "setup not a program: the failure and Windows' reason" \
    "$(grep '^ERRORE ' <<<"$log")" \
    "ERRORE avvio \"C:\\notprog\\setup.exe\": Bad EXE format for %1."
  expect_true "setup not a program: no exit code is made up" \
    test -z "$(grep 'setup.exe terminato' <<<"$log")"
  start_program "$APP/setup_nuvra_zip.exe"
  check_box setup-not-a-program "SetupNuvraZip" \
    "Un'operazione non è riuscita:<CR><LF>avvio \"C:\\notprog\\setup.exe\": Bad EXE format for %1." \
    warning
  check_box setup-not-a-program-then-done "" "Operazione conclusa" information
  expect_eq "setup not a program, shown: exit code" "$(program_exit_code)" 2
}

# TMP and TEMP longer than MAX_PATH, so that GetTempPathW cannot give the
# temporary folder. The program runs with C: as its current drive: the
# package must not be extracted at the root of C:, and the stale-file sweep
# must not delete an old "rad" file there. Its own prefix: the environment of
# the prefix changes.
scenario_no_temporary_folder() {
  local content=$T/content-notemp long log
  DATA=$(drive_c notemp)
  mkdir -p "$DATA" "$content" "$(drive_c logs)"
  set_setting archivio 'C:\notemp\archivio.mdb'
  make_program_folder "program notemp"
  printf 'present.txt\r\n' >"$content/nuvraagglist.txt"
  echo present >"$content/present.txt"
  (cd "$content" && zip -q -P "$PASS" "$APP/$NAME" ./*)
  echo old >"$(drive_c radio_old.txt)"
  touch -d '-30 days' "$(drive_c radio_old.txt)"
  long="C:\\$(head -c 302 /dev/zero | tr '\0' t)"
  expect_eq "no temporary folder: TMP is 305 characters" "${#long}" 305
  reg_write 'HKCU\Environment' TMP REG_SZ "$long"
  reg_write 'HKCU\Environment' TEMP REG_SZ "$long"
  "$WINESERVER" -w
  (cd "$(drive_c "")" && start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\notemp.log')
  expect_eq "no temporary folder: exit code" "$(program_exit_code)" 2
  expect_true "no temporary folder: the package is not installed" test ! -e "$DATA/present.txt"
  expect_eq "no temporary folder: nothing extracted at the root of C:" \
    "$(cd "$(drive_c "")" && ls -d rad*.tmp 2>/dev/null)" ""
  expect_true "no temporary folder: the old file at the root of C: stays" \
    test -f "$(drive_c radio_old.txt)"
  log=$(tr -d '\r' <"$(drive_c logs/notemp.log)" | cut -c21-)
  expect_true "no temporary folder: the failure is logged" \
    grep -q "^ERRORE estrazione \".*$NAME\": nessuna cartella temporanea utilizzabile: ." <<<"$log"
}

run_scenarios --one-prefix "Wine unattended" scenario_failures_shown scenario_failures_silent \
  scenario_silent_missing_data_folder scenario_setup_not_a_program
run_scenarios "Wine unattended, no temporary folder" scenario_no_temporary_folder
