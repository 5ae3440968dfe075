# shellcheck shell=bash
# Helpers for the tests of the Windows program under Wine. Each scenario gets
# its own temporary folder holding a Wine prefix and a virtual X server, or a
# script's scenarios share one (run_scenarios --one-prefix).
#
# Needs: /usr/lib/wine/wine64, and /usr/lib/wine/wine for 32-bit programs,
# Xvfb, xdotool, ImageMagick (import, convert), mingw-w64. The scripts that
# source it pass their arguments to take_arguments, which sets EXE (the
# program), INSPECT (the inspector), PACK (nuvra_pack, when asked for) and
# SHOTS (the folder for screenshots, when there is one), and picks the Wine
# that runs EXE (use_wine_for).

source "$(dirname "${BASH_SOURCE[0]}")/../pe_maker.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../shared/needs.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../shared/checks.sh"

WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine
WINE=$WINE64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
# Every wait below ends at this bound; it is a guard against a hung test, not
# a measure of anything.
WAIT_LIMIT=${NUVRA_WINE_WAIT_LIMIT:-120}

require_commands "$WINE64" "$WINESERVER" Xvfb xdotool import /usr/bin/convert \
  x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres zip

# pe_machine FILE: the machine a Windows program is built for, as its PE
# header says: i386 (PE32), x86_64 (PE32+), or what else it holds.
pe_machine() {
  local pe machine
  pe=$(od -An -tu4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')
  machine=$(od -An -tx2 -j "$((${pe:-0} + 4))" -N 2 "$1" 2>/dev/null | tr -d ' ')
  case $machine in
    014c) echo i386 ;;
    8664) echo x86_64 ;;
    *) echo "unknown (${machine:-none})" ;;
  esac
}

# use_wine_for EXE: WINE becomes the loader that runs EXE: Wine's 32-bit
# loader for the program that ships (PE32), which runs it as 64-bit Windows
# runs a 32-bit program (WoW64: C:\Windows\System32 is SysWOW64 to it), and
# the 64-bit loader for its twin. Both share one prefix, a 64-bit one, and
# either starts the other's programs. Where the kernel runs no 32-bit program
# the script ends as skipped (exit 77), whatever NUVRA_ALLOW_SKIP says: that
# is a fact of the machine, which no package changes.
use_wine_for() {
  local machine
  machine=$(pe_machine "$1")
  case $machine in
    i386)
      if ! kernel_runs_32bit; then
        echo "SKIP: $(basename "$1") is a 32-bit program, and this machine's kernel runs no" \
          "32-bit program (built without CONFIG_IA32_EMULATION, or with ia32_emulation=0)"
        exit "$NUVRA_SKIP_EXIT"
      fi
      WINE=$WINE32
      require_commands "$WINE"
      ;;
    x86_64) WINE=$WINE64 ;;
    *)
      echo "FAIL: $1 is no Windows program for i386 or x86_64: $machine"
      exit 1
      ;;
  esac
  echo "Wine: $WINE runs $(basename "$1") ($machine)"
}

PASSED=0
FAILED=0
T=""
XVFB_PID=""
PROGRAM_PID=""

# take_arguments [--pack] ARGS...: reads SETUP_EXE INSPECT_EXE [NUVRA_PACK]
# [SCREENSHOT_DIR]; NUVRA_PACK with --pack.
# shellcheck disable=SC2034  # PACK is read by the scripts that ask for it
take_arguments() {
  local with_pack=0
  if [ "${1:-}" = --pack ]; then
    with_pack=1
    shift
  fi
  if [ $# -lt $((2 + with_pack)) ]; then
    echo "usage: $0 SETUP_EXE INSPECT_EXE$([ $with_pack = 1 ] && echo ' NUVRA_PACK') [SCREENSHOT_DIR]" >&2
    exit 2
  fi
  EXE=$(realpath "$1")
  INSPECT=$(realpath "$2")
  shift 2
  if [ $with_pack = 1 ]; then
    PACK=$(realpath "$1")
    shift
  fi
  SHOTS=${1:-}
  if [ -n "$SHOTS" ]; then mkdir -p "$SHOTS"; fi
  use_wine_for "$EXE"
}

pass() {
  PASSED=$((PASSED + 1))
  echo "ok   $*"
}
fail() {
  FAILED=$((FAILED + 1))
  echo "FAIL $*"
}
# The Wine scenarios' names for the shared checks (tests/shared/checks.sh).
expect_eq() { check_equal "$@"; }    # NAME ACTUAL EXPECTED
expect_true() { check_that "$@"; }  # NAME COMMAND...

# Starts a virtual X server and a fresh Wine prefix in a new temporary folder.
wine_up() {
  T=$(mktemp -d /tmp/nuvra-wine.XXXXXX)
  # A home of its own: Wine links the user's shell folders to folders there.
  export HOME=$T/home
  mkdir -p "$HOME/Desktop"
  export WINEPREFIX=$T/prefix
  export WINEDEBUG=-all
  # No Mono or Gecko installers on prefix creation.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$T/display" >/dev/null 2>&1 &
  XVFB_PID=$!
  local waited=0
  while [ ! -s "$T/display" ]; do
    sleep 0.2
    waited=$((waited + 1))
    [ $waited -lt $((WAIT_LIMIT * 5)) ] || { echo "Xvfb did not start" >&2; return 1; }
  done
  DISPLAY=":$(head -1 "$T/display")"
  export DISPLAY
  "$WINE" wineboot -i >/dev/null 2>&1
  "$WINESERVER" -w
  # Windows draw their own frames: there is no window manager.
  "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
  # Arial as Windows has it: Liberation Sans has the same metrics.
  "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'Liberation Sans' /f \
    >/dev/null 2>&1
  "$WINESERVER" -w
}

wine_down() {
  if [ -n "$PROGRAM_PID" ] && kill -0 "$PROGRAM_PID" 2>/dev/null; then kill "$PROGRAM_PID"; fi
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k >/dev/null 2>&1
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  # Debian's Wine keeps the server's socket in a folder of /tmp of its own
  # making, named in the prefix's file "wineserver"; it outlives the server.
  local server_dir
  server_dir=$(cat "${WINEPREFIX:-/nonexistent}/wineserver" 2>/dev/null)
  case $server_dir in
    wine-*/* | *..*) ;;
    wine-?*) [ -n "$T" ] && rm -rf "/tmp/$server_dir" ;;
  esac
  [ -n "$T" ] && rm -rf "$T"
  T="" XVFB_PID="" PROGRAM_PID=""
}

# set_setting KEY VALUE: the product's per-user setting (application Nuvra,
# section Settings), where the product itself writes it.
# reg_write KEY NAME TYPE DATA: writes a registry value and reads it back. A
# write that a busy machine lost (Wine's server restarting between two
# commands) is made again; one that never shows up fails the scenario, which
# would otherwise test the program against the wrong registry.
reg_write() {
  local key=$1 name=$2 type=$3 data=$4 tries line
  for tries in 1 2 3; do
    "$WINE" reg add "$key" /v "$name" /t "$type" /d "$data" /f >/dev/null 2>&1
    line=$("$WINE" reg query "$key" /v "$name" 2>/dev/null | tr -d '\r' | grep -F "    $name    $type    ")
    case $type in
      REG_SZ | REG_EXPAND_SZ) [ "$line" == "    $name    $type    $data" ] && return 0 ;;
      *) [ -n "$line" ] && return 0 ;;
    esac
    echo "note: $key\\$name did not hold after write $tries" >&2
  done
  fail "registry value $key\\$name written"
  return 1
}

# set_setting NAME VALUE: a per-user setting of the program, as text.
SETTINGS_KEY='HKCU\Software\VB and VBA Program Settings\Nuvra\Settings'
set_setting() { reg_write "$SETTINGS_KEY" "$1" REG_SZ "$2"; }
# unset_setting NAME: removes a setting; checked the same way.
unset_setting() {
  local tries
  for tries in 1 2 3; do
    "$WINE" reg delete "$SETTINGS_KEY" /v "$1" /f >/dev/null 2>&1
    "$WINE" reg query "$SETTINGS_KEY" /v "$1" >/dev/null 2>&1 || return 0
    echo "note: setting $1 still there after removal $tries" >&2
  done
  fail "setting $1 removed"
  return 1
}

# The host path of a path on drive C: of the prefix.
drive_c() { echo "$WINEPREFIX/drive_c/$1"; }

# start_program EXE ARGS...: runs the program in the background; its exit
# code lands in $T/exit_code.
start_program() {
  rm -f "$T/exit_code"
  ( "$WINE" "$@" >"$T/program.out" 2>&1; echo $? >"$T/exit_code" ) </dev/null >/dev/null 2>&1 &
  PROGRAM_PID=$!
}

# wait_for_file FILE: waits until FILE exists; fails when it never does.
wait_for_file() {
  local waited=0
  while [ ! -e "$1" ]; do
    [ $waited -lt $((WAIT_LIMIT * 5)) ] || return 1
    sleep 0.2
    waited=$((waited + 1))
  done
}

# Waits for the program to end; prints its exit code.
program_exit_code() {
  if wait_for_file "$T/exit_code"; then cat "$T/exit_code"; else echo "still running"; fi
}

# The inspector's description of the desktop (tests/wine/window_probe.c).
inspect() { "$WINE" "$INSPECT" 2>/dev/null | tr -d '\r'; }

# Waits until a window of CLASS is on screen; leaves the description in
# $T/windows. Fails when none shows up.
wait_for_window() {
  local class=$1 waited=0
  while [ $waited -lt $WAIT_LIMIT ]; do
    inspect >"$T/windows"
    grep -q "^window .* class=$class title=" "$T/windows" && return 0
    sleep 1
    waited=$((waited + 1))
  done
  return 1
}

# wait_for_window_gone HWND: waits until the window HWND has closed; leaves
# the description in $T/windows. Fails when it stays.
wait_for_window_gone() {
  local waited=0
  while [ $waited -lt $WAIT_LIMIT ]; do
    inspect >"$T/windows"
    grep -q "^window hwnd=$1 " "$T/windows" || return 0
    sleep 1
    waited=$((waited + 1))
  done
  return 1
}

# Fields of the lines in $T/windows.
windows_of_class() { grep "^window .* class=$1 title=" "$T/windows"; }
field() {  # LINE NAME: the value of one field of a line
  case $2 in
    title) sed -n 's/.* title=\(.*\) style=[0-9a-f]\{8\} exstyle=.*/\1/p' <<<"$1" ;;
    text) sed -n 's/.* text=\(.*\) style=[0-9a-f]\{8\} rect=.*/\1/p' <<<"$1" ;;
    *) sed -n "s/.* $2=\\([^ ]*\\).*/\\1/p" <<<"$1" ;;
  esac
}
# The child lines that follow the window line with HWND.
children_of() {
  awk -v h="hwnd=$1" '$1 == "window" { inside = ($2 == h); next } inside && $1 == "child"' \
    "$T/windows"
}

screenshot() {  # FILE
  import -window root "$1"
}

# Mean colour of a screen rectangle in a screenshot: "R G B", 0-255.
mean_colour() {  # FILE L,T,R,B
  local l t r b
  IFS=, read -r l t r b <<<"$2"
  /usr/bin/convert "$1" -crop "$((r - l))x$((b - t))+$l+$t" +repage -resize '1x1!' \
    -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:
}

# Number of pixels in a screen rectangle that are darker than mid grey.
dark_pixels() {  # FILE L,T,R,B
  local l t r b
  IFS=, read -r l t r b <<<"$2"
  /usr/bin/convert "$1" -crop "$((r - l))x$((b - t))+$l+$t" +repage -colorspace Gray \
    -threshold 50% -negate -format '%[fx:int(w*h*mean+0.5)]' info:
}

# Clicks the middle of a screen rectangle, as a user would.
click_rect() {  # L,T,R,B
  local l t r b
  IFS=, read -r l t r b <<<"$1"
  xdotool mousemove $(((l + r) / 2)) $(((t + b) / 2)) click 1
}

LABEL="Installazione in corso..."

# make_program_folder [NAME]: a program folder holding the program, APP, named
# NAME ("program folder" unless told).
make_program_folder() {
  APP="$T/${1:-program folder}"
  mkdir -p "$APP"
  cp "$EXE" "$APP/setup_nuvra_zip.exe"
}

# The icon a box shows, told by the mean colour of its picture. Wine's icons
# average about 123 153 191 (blue "i"), 237 185 129 (orange triangle) and
# 230 133 133 (red circle): blue above red; green well above blue; red well
# above both.
icon_kind() {  # R G B
  local r=$1 g=$2 b=$3
  if [ $((b - r)) -gt 40 ]; then
    echo information
  elif [ $((r - b)) -gt 60 ] && [ $((g - b)) -gt 30 ]; then
    echo warning
  elif [ $((r - b)) -gt 60 ] && [ $((r - g)) -gt 60 ]; then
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
  label=$(children_of "$(field "$form" hwnd)" | grep ' class=Static ')
  expect_eq "$name: the window's label" "$(field "$label" text)" "$LABEL"
  expect_eq "$name: the window's progress bar" \
    "$(children_of "$(field "$form" hwnd)" | grep -c ' class=msctls_progress32 ')" 1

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
  expect_true "$name: OK closes the box" wait_for_window_gone "$hwnd"
}

summary() {
  echo "$1: $PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}

# run_scenarios [--one-prefix] TITLE SCENARIO...: runs each scenario function
# in a Wine prefix of its own, or all of them in one with --one-prefix, then
# prints the summary under TITLE; its status is the outcome.
run_scenarios() {
  local one_prefix=0 title scenario
  if [ "${1:-}" = --one-prefix ]; then
    one_prefix=1
    shift
  fi
  title=$1
  shift
  if [ $one_prefix = 1 ] && ! wine_up; then
    fail "$title: Wine starts"
    wine_down
    summary "$title"
    return
  fi
  for scenario; do
    echo "== ${scenario#scenario_}"
    if [ $one_prefix = 1 ]; then
      $scenario
    elif wine_up; then
      $scenario
      wine_down
    else
      fail "${scenario#scenario_}: Wine starts"
      wine_down
    fi
  done
  [ $one_prefix = 1 ] && wine_down
  summary "$title"
}

# make_waiting_setup OUT: an installer that says it has started (the file
# "started" beside itself), then waits for the test to let it finish (the
# file "go"). A GUI program that opens no window: what shows while it runs is
# the updater's own.
make_waiting_setup() {
  local out=$1 dir
  dir=$(mktemp -d "$T/setup.XXXXXX")
  cat >"$dir/setup.c" <<C
#include <stdio.h>
#include <string.h>
#include <windows.h>
int main(void) {
  char self[MAX_PATH], path[MAX_PATH];
  int i;
  GetModuleFileNameA(NULL, self, MAX_PATH);
  *strrchr(self, '\\\\') = 0;
  snprintf(path, MAX_PATH, "%s\\\\started", self);
  fclose(fopen(path, "wb"));
  snprintf(path, MAX_PATH, "%s\\\\go", self);
  for (i = 0; i < $((WAIT_LIMIT * 10)) && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
  }
  return 0;
}
C
  x86_64-w64-mingw32-gcc -s -mwindows -o "$out" "$dir/setup.c"
}

# answer_boxes: until the program has ended, reads each message box it shows
# and answers it with OK. Leaves one line per box in $T/boxes: its title, a
# "|", its text (line ends as <CR><LF>). Fails when a box stays.
answer_boxes() {
  local waited=0 box hwnd
  : >"$T/boxes"
  while [ ! -f "$T/exit_code" ] && [ $waited -lt $((WAIT_LIMIT * 2)) ]; do
    inspect >"$T/windows"
    box=$(windows_of_class '#32770' | head -1)
    if [ -z "$box" ]; then
      sleep 0.5
      waited=$((waited + 1))
      continue
    fi
    hwnd=$(field "$box" hwnd)
    echo "$(field "$box" title)|$(field "$(children_of "$hwnd" | grep ' id=65535 ')" text)" \
      >>"$T/boxes"
    click_rect "$(field "$(children_of "$hwnd" | grep ' id=1 ')" rect)"
    wait_for_window_gone "$hwnd" || return 1
  done
}

# win_path HOST_PATH: the path as the program under Wine names it.
win_path() {
  local rest
  case $1 in
    "$WINEPREFIX/drive_c/"*)
      rest=${1#"$WINEPREFIX/drive_c/"}
      echo "C:\\${rest//\//\\}"
      ;;
    *) echo "Z:${1//\//\\}" ;;
  esac
}
