#!/bin/bash
# End-to-end scenarios of the Windows program under Wine: "/?", a missing data
# folder and loose files. The setting is written with reg, the window and the
# message boxes are read by the inspector and from screenshots, and the boxes
# are answered by clicking OK with xdotool.
#
#   tests/wine/run_driver.sh SETUP_EXE INSPECT_EXE [SCREENSHOT_DIR]
#
# SETUP_EXE is the x86_64 setup_nuvra_zip.exe; its CMakeCache.txt gives the
# version and copyright it must show.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

[ $# -ge 2 ] || { echo "usage: $0 SETUP_EXE INSPECT_EXE [SCREENSHOT_DIR]" >&2; exit 2; }
EXE=$(realpath "$1")
INSPECT=$(realpath "$2")
SHOTS=${3:-}
[ -n "$SHOTS" ] && mkdir -p "$SHOTS"
CACHE=$(dirname "$EXE")/CMakeCache.txt
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$CACHE")
COPYRIGHT=$(sed -n 's/^NUVRA_COPYRIGHT:[A-Z]*=//p' "$CACHE")
LABEL="Installazione in corso..."

# A program folder holding the program.
make_program_folder() {
  APP="$T/program folder"
  mkdir -p "$APP"
  cp "$EXE" "$APP/setup_nuvra_zip.exe"
}

# The icon a box shows, told by the colours of its picture.
icon_kind() {  # R G B
  local r=$1 g=$2 b=$3
  if [ $((b - r)) -gt 40 ]; then
    echo information
  elif [ $((r - b)) -gt 60 ] && [ $((g - b)) -gt 60 ]; then
    echo warning
  elif [ $((r - b)) -gt 60 ] && [ $((r - g)) -gt 40 ]; then
    echo critical
  else
    echo "unknown ($r $g $b)"
  fi
}

# check_box NAME TITLE TEXT ICON: waits for the one message box, checks it
# and the window beneath it, takes a screenshot and answers it with OK.
check_box() {
  local name=$1 title=$2 text=$3 icon=$4
  if ! wait_for_window '#32770'; then
    fail "$name: a message box appears"
    cat "$T/program.out"
    return 1
  fi
  expect_eq "$name: one message box" "$(windows_of_class '#32770' | wc -l)" 1
  local box hwnd
  box=$(windows_of_class '#32770' | head -1)
  hwnd=$(field "$box" hwnd)
  expect_eq "$name: box title" "$(field "$box" title)" "$title"
  expect_eq "$name: box text" \
    "$(field "$(children_of "$hwnd" | grep ' id=65535 ')" text)" "$text"

  # The window stays beneath the box, as designed.
  local form label
  form=$(windows_of_class NuvraSetupForm1)
  expect_eq "$name: the window is shown" "$(wc -l <<<"$form" | tr -d ' ')" 1
  expect_eq "$name: the window has no title" "$(field "$form" title)" ""
  expect_eq "$name: the window's client area" "$(field "$form" client)" "312,65"
  label=$(children_of "$(field "$form" hwnd)")
  expect_eq "$name: the window's label" "$(field "$label" text)" "$LABEL"

  # Move the box off the window, then look at both.
  "$WINE" "$INSPECT" move "${hwnd#0x}" 0 0 >/dev/null 2>&1
  inspect >"$T/windows"
  box=$(windows_of_class '#32770' | head -1)
  local shot=$T/shot.png
  screenshot "$shot"
  [ -n "$SHOTS" ] && cp "$shot" "$SHOTS/$name.png"

  local icon_rect colour
  icon_rect=$(field "$(children_of "$hwnd" | grep ' id=1088 ')" rect)
  colour=$(mean_colour "$shot" "$icon_rect")
  expect_eq "$name: box icon ($colour)" "$(icon_kind $colour)" "$icon"

  # The label is drawn, centred in the window.
  local label_rect l t r b trimmed left right
  label_rect=$(field "$label" rect)
  IFS=, read -r l t r b <<<"$label_rect"
  expect_true "$name: the label is drawn" \
    test "$(dark_pixels "$shot" "$label_rect")" -gt 150
  trimmed=$(/usr/bin/convert "$shot" -crop "$((r - l))x$((b - t))+$l+$t" +repage \
    -colorspace Gray -threshold 50% -negate -trim -format '%w %X' info:)
  read -r width left <<<"$trimmed"
  left=${left#+}
  right=$((r - l - left - width))
  expect_true "$name: the label is centred (left $left, right $right)" \
    test $((left - right)) -le 3 -a $((right - left)) -le 3
  # The whole text on one line: "Installazione in" alone is some 200 pixels wide.
  expect_true "$name: the label shows its whole text ($width pixels wide)" test "$width" -ge 240

  click_rect "$(field "$(children_of "$hwnd" | grep ' id=1 ')" rect)"
}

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

for scenario in scenario_information scenario_missing_data_folder scenario_loose_files; do
  echo "== ${scenario#scenario_}"
  if wine_up; then
    $scenario
  else
    fail "${scenario#scenario_}: Wine starts"
  fi
  wine_down
done
summary "Wine run driver"
