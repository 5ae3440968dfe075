# shellcheck shell=bash
# Helpers for the tests of the Windows program under Wine. Each test gets its
# own temporary folder holding a Wine prefix and a virtual X server.
#
# Needs: /usr/lib/wine/wine64, Xvfb, xdotool, ImageMagick (import, convert).
# The scripts that source it set EXE (the program) and INSPECT (the inspector)
# and, when screenshots are to be kept, SHOTS.

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
# Every wait below ends at this bound; it is a guard against a hung test, not
# a measure of anything.
WAIT_LIMIT=${NUVRA_WINE_WAIT_LIMIT:-120}

PASSED=0
FAILED=0
T=""
XVFB_PID=""
PROGRAM_PID=""

pass() {
  PASSED=$((PASSED + 1))
  echo "ok   $*"
}
fail() {
  FAILED=$((FAILED + 1))
  echo "FAIL $*"
}
# expect_eq NAME ACTUAL EXPECTED
expect_eq() {
  if [ "$2" == "$3" ]; then
    pass "$1"
  else
    fail "$1"
    echo "     got:      [$2]"
    echo "     expected: [$3]"
  fi
}
expect_true() {  # NAME COMMAND...
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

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
  [ -n "$T" ] && rm -rf "$T"
  T="" XVFB_PID="" PROGRAM_PID=""
}

# set_setting KEY VALUE: the product's per-user setting (application Nuvra,
# section Settings), where the product itself writes it.
set_setting() {
  "$WINE" reg add 'HKCU\Software\VB and VBA Program Settings\Nuvra\Settings' \
    /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1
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

# Waits for the program to end; prints its exit code.
program_exit_code() {
  local waited=0
  while [ ! -f "$T/exit_code" ] && [ $waited -lt $((WAIT_LIMIT * 5)) ]; do
    sleep 0.2
    waited=$((waited + 1))
  done
  if [ -f "$T/exit_code" ]; then cat "$T/exit_code"; else echo "still running"; fi
}

# The inspector's description of the desktop (tests/wine/inspect.c).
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

summary() {
  echo "$1: $PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}
