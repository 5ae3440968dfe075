#!/bin/bash
# End-to-end scenarios of the Windows program under Wine: "/?", a missing data
# folder, loose files and a silent run. The setting is written with reg, the window and the
# message boxes are read by the inspector and from screenshots, and the boxes
# are answered by clicking OK with xdotool.
#
#   tests/wine/run_driver.sh SETUP_EXE INSPECT_EXE [SCREENSHOT_DIR]
#
# SETUP_EXE is a Windows build of setup_nuvra_zip.exe; the CMakeCache.txt
# beside it gives the version and copyright it must show.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

take_arguments "$@"
CACHE=$(dirname "$EXE")/CMakeCache.txt
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$CACHE")
COPYRIGHT=$(sed -n 's/^NUVRA_COPYRIGHT:[A-Z]*=//p' "$CACHE")

scenario_information() {
  set_setting archivio 'C:\dati inesistenti\db.mdb'
  make_program_folder
  echo "loose" >"$APP/a.txt"
  start_program "$APP/setup_nuvra_zip.exe" 'x/?y'
  check_box information "SetupNuvraZip" \
    "SetupNuvraZip - v. $VERSION<CR><LF>© $COPYRIGHT<CR><LF><CR><LF>cartella predefinita: C:\\dati inesistenti" \
    information
  expect_eq "information: exit code" "$(program_exit_code)" 0
  expect_true "information: nothing is created" test ! -e "$(drive_c 'dati inesistenti')"
}

scenario_missing_data_folder() {
  set_setting archivio 'C:\manca\x.mdb'
  make_program_folder
  echo "loose" >"$APP/a.txt"
  start_program "$APP/setup_nuvra_zip.exe"
  check_box missing-data-folder "SetupNuvraZip" "La cartella predefinita non esiste" critical
  expect_eq "missing-data-folder: exit code" "$(program_exit_code)" 1
  expect_true "missing-data-folder: nothing is created" test ! -e "$(drive_c manca)"
}

scenario_loose_files() {
  local data
  data=$(drive_c dati)
  mkdir -p "$data"
  echo "old" >"$data/old.txt"
  set_setting archivio 'C:\dati\archivio.mdb'
  make_program_folder
  echo "alpha" >"$APP/a.txt"
  head -c 100000 /dev/urandom >"$APP/b c.dat"
  echo "new" >"$APP/old.txt"
  echo "hidden" >"$APP/.hidden"  # Wine shows dot files as hidden
  mkdir "$APP/sub" && echo "inner" >"$APP/sub/inner.txt"
  local before
  before=$(cd "$APP" && find . | sort)

  start_program "$APP/setup_nuvra_zip.exe"
  check_box loose-files "" "Operazione conclusa" information
  expect_eq "loose-files: exit code" "$(program_exit_code)" 0

  expect_eq "loose-files: the data folder holds the loose files" \
    "$(cd "$data" && find . | sort | tr '\n' ' ')" ". ./a.txt ./b c.dat ./old.txt "
  local f
  for f in a.txt "b c.dat" old.txt; do
    expect_true "loose-files: $f copied whole" cmp -s "$APP/$f" "$data/$f"
  done
  expect_eq "loose-files: the program folder is unchanged" "$(cd "$APP" && find . | sort)" \
    "$before"
}

# Silent: no window and no message box, so nothing waits for an answer; the
# outcome is the exit code and the log, written where a quoted argument with
# a space says.
scenario_silent() {
  local data
  data=$(drive_c dati)
  mkdir -p "$data" "$(drive_c 'log dir')"
  set_setting archivio 'C:\dati\archivio.mdb'
  make_program_folder
  echo "alpha" >"$APP/a.txt"
  start_program "$APP/setup_nuvra_zip.exe" /s '/LOG=C:\log dir\run.log'
  expect_eq "silent: exit code, with no box to answer" "$(program_exit_code)" 0
  expect_true "silent: loose file copied" cmp -s "$APP/a.txt" "$data/a.txt"
  expect_true "silent: the log names the copy" grep -q 'a\.txt' "$(drive_c 'log dir/run.log')"

  set_setting archivio 'C:\manca\x.mdb'
  start_program "$APP/setup_nuvra_zip.exe" /S
  expect_eq "silent: missing data folder, with no box to answer" "$(program_exit_code)" 1
}

# A second download of the program, saved by a browser as
# "setup_nuvra_zip (1).exe": the running program is not copied into the data
# folder, whatever its name.
scenario_renamed_program() {
  local data
  data=$(drive_c dati)
  mkdir -p "$data"
  set_setting archivio 'C:\dati\archivio.mdb'
  make_program_folder
  mv "$APP/setup_nuvra_zip.exe" "$APP/setup_nuvra_zip (1).exe"
  echo "alpha" >"$APP/a.txt"
  start_program "$APP/setup_nuvra_zip (1).exe" /S
  expect_eq "renamed program: exit code" "$(program_exit_code)" 0
  expect_eq "renamed program: only the loose file is copied" "$(ls "$data")" "a.txt"
}

# The setting as other types of registry value: REG_EXPAND_SZ is expanded;
# REG_DWORD and REG_MULTI_SZ are failures that name the value, never the
# default C:\nuvra, which exists here and must stay untouched.
scenario_setting_types() {
  local key='HKCU\Software\VB and VBA Program Settings\Nuvra\Settings' log type
  mkdir -p "$(drive_c dati)" "$(drive_c nuvra)" "$(drive_c logs)"
  make_program_folder
  echo "alpha" >"$APP/a.txt"
  reg_write "$key" archivio REG_EXPAND_SZ '%SystemDrive%\dati\x.mdb'
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\expand.log'
  expect_eq "setting REG_EXPAND_SZ: exit code" "$(program_exit_code)" 0
  expect_true "setting REG_EXPAND_SZ: copied into the expanded folder" \
    cmp -s "$APP/a.txt" "$(drive_c dati/a.txt)"
  for type in REG_DWORD REG_MULTI_SZ; do
    log=$(drive_c "logs/$type.log")
    reg_write "$key" archivio "$type" 1
    start_program "$APP/setup_nuvra_zip.exe" /S "/LOG=C:\\logs\\$type.log"
    expect_eq "setting $type: exit code" "$(program_exit_code)" 2
    expect_true "setting $type: the failure names the value and its type" \
      grep -q "ERRORE lettura impostazione \"Nuvra.Settings.archivio\": .*valore \"archivio\": $type" "$log"
    expect_eq "setting $type: nothing copied to the default folder" "$(ls "$(drive_c nuvra)")" ""
  done
  # The same, shown: the warning box lists the failure.
  start_program "$APP/setup_nuvra_zip.exe"
  check_box setting-type "SetupNuvraZip" \
    "Un'operazione non è riuscita:<CR><LF>lettura impostazione \"Nuvra\\Settings\\archivio\": HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Nuvra\\Settings, valore \"archivio\": REG_MULTI_SZ invece di testo (REG_SZ)" \
    warning
  expect_eq "setting shown: exit code" "$(program_exit_code)" 2
}

run_scenarios "Wine run driver" scenario_information scenario_missing_data_folder \
  scenario_loose_files scenario_silent scenario_renamed_program scenario_setting_types
