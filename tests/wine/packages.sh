#!/bin/bash
# An update package installed end to end by the Windows program under Wine:
# plain, executable and nested-archive entries, the nested archive's
# setup.exe being a small Windows program built here. The data folder's path
# holds a space, and a program waits at the shorter path before it.
#
#   tests/wine/packages.sh SETUP_EXE INSPECT_EXE NUVRA_PACK [SCREENSHOT_DIR]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

take_arguments --pack "$@"

NAME=Nuvra_upd_000012.nvup
PASS=$("$PACK" password "$NAME")

# make_setup OUT RELEASE: the installer a nested archive carries. It records
# its run, its current folder and how it was asked to show its window, and
# writes the release file lib.txt beside itself.
make_setup() {
  local out=$1 release=$2 dir
  dir=$(mktemp -d "$T/setup.XXXXXX")
  cat >"$dir/setup.c" <<C
#include <stdio.h>
#include <string.h>
#include <windows.h>
int main(void) {
  char self[MAX_PATH], path[MAX_PATH], cwd[MAX_PATH];
  STARTUPINFOA si;
  FILE* f;
  GetModuleFileNameA(NULL, self, MAX_PATH);
  *strrchr(self, '\\\\') = 0;
  GetCurrentDirectoryA(MAX_PATH, cwd);
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  GetStartupInfoA(&si);
  snprintf(path, MAX_PATH, "%s\\\\setup-runs.log", self);
  f = fopen(path, "ab");
  fprintf(f, "run cwd=%s flags=%lu show=%u\\n", cwd, (unsigned long)si.dwFlags, si.wShowWindow);
  fclose(f);
  snprintf(path, MAX_PATH, "%s\\\\lib.txt", self);
  f = fopen(path, "wb");
  fprintf(f, "$release\\r\\n");
  fclose(f);
  return 0;
}
C
  x86_64-w64-mingw32-gcc -s -o "$out" "$dir/setup.c"
}

# make_marker OUT NAME: a program that only leaves the file NAME beside itself.
make_marker() {
  local out=$1 name=$2 dir
  dir=$(mktemp -d "$T/marker.XXXXXX")
  cat >"$dir/m.c" <<C
#include <stdio.h>
#include <string.h>
#include <windows.h>
int main(void) {
  char path[MAX_PATH];
  GetModuleFileNameA(NULL, path, MAX_PATH);
  strcpy(strrchr(path, '\\\\') + 1, "$name");
  fclose(fopen(path, "wb"));
  return 0;
}
C
  x86_64-w64-mingw32-gcc -s -o "$out" "$dir/m.c"
}

# The package's content: the update list and the files it names.
make_content() {
  local d=$1
  mkdir -p "$d/nested"
  {
    printf '# aggiornamento\r\n\r\nreadme.txt\r\n'
    printf 'app.exe,2.0.0.0\r\nold.exe,1.0.0.0\r\nnew.exe,3.0.0\r\nbad.exe,1.2\r\n'
    printf 'lib_xx3.zip\r\ntools_xx2.zip,,$dati\\tools\r\nguide.txt,, $DATI\\doc \r\n'
  } >"$d/nuvraagglist.txt"
  echo readme >"$d/readme.txt"
  echo guide >"$d/guide.txt"
  make_pe "$d/app.exe" 2.0.0.0
  make_pe "$d/old.exe" 1.0.0.0
  make_pe "$d/new.exe" 3.0.0
  make_pe "$d/bad.exe" 9.0.0.0
  make_setup "$d/nested/setup.exe" 3
  echo library >"$d/nested/lib.dll"
  (cd "$d/nested" && zip -q -P "$PASS" ../lib_xx3.zip setup.exe lib.dll)
  rm -rf "$d/nested"
  echo tool >"$d/tool.txt"
  (cd "$d" && zip -q -P "$PASS" tools_xx2.zip tool.txt && rm tool.txt)
}

# version_of FILE: the ProductVersion as the updater parses it.
version_of() { "$PACK" version "$1" | tail -n 1; }

scenario_package() {
  local data content
  data=$(drive_c 'Programmi Nuvra')
  content=$T/content
  mkdir -p "$data/doc" "$content"
  make_content "$content"
  make_pe "$data/app.exe" 1.0.0.0
  make_pe "$data/old.exe" 1.5.0.0
  # An old installer that must be deleted, not run, and a program at the
  # path before the space that must never be started.
  make_marker "$data/setup.exe" old-setup-ran
  make_marker "$(drive_c Programmi.exe)" wrong-program-ran
  set_setting archivio 'C:\Programmi Nuvra\archivio.mdb'

  make_program_folder
  (cd "$content" && 7z a -bd -tzip -mem=AES256 -p"$PASS" "$APP/$NAME" . >/dev/null)
  (cd "$APP" && start_program "$APP/setup_nuvra_zip.exe")
  check_box package "" "Operazione conclusa" information
  expect_eq "package: exit code" "$(program_exit_code)" 0

  expect_true "package: update list copied" cmp -s "$content/nuvraagglist.txt" "$data/nuvraagglist.txt"
  expect_eq "package: plain entry" "$(cat "$data/readme.txt" 2>&1)" readme
  expect_eq "package: entry with a destination" "$(cat "$data/doc/guide.txt" 2>&1)" guide
  expect_true "package: older app.exe replaced" cmp -s "$content/app.exe" "$data/app.exe"
  expect_eq "package: newer old.exe kept" "$(version_of "$data/old.exe")" 1.5.0.0
  expect_true "package: missing new.exe installed" cmp -s "$content/new.exe" "$data/new.exe"
  expect_true "package: bad.exe with no version skipped" test ! -e "$data/bad.exe"
  expect_eq "package: nested archive extracted" "$(cat "$data/lib.dll" 2>&1)" library
  expect_eq "package: nested setup.exe ran once, in the program's current folder, shown normally" \
    "$(cat "$data/setup-runs.log" 2>&1)" \
    "run cwd=Z:${APP//\//\\} flags=1 show=1"
  expect_eq "package: release file written by setup.exe" "$(cat "$data/lib.txt" 2>&1)" $'3\r'
  expect_true "package: the old setup.exe never ran" test ! -e "$data/old-setup-ran"
  expect_true "package: the program before the space never ran" \
    test ! -e "$(drive_c wrong-program-ran)"
  expect_true "package: nested archives not copied" \
    test ! -e "$data/lib_xx3.zip" -a ! -e "$data/tools_xx2.zip"
  expect_eq "package: archive entry with its own destination" \
    "$(cat "$data/tools/tool.txt" 2>&1)" tool
  local extracted
  extracted=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/rad*.tmp 2>/dev/null | head -n 1)
  expect_true "package: extracted into a temporary folder that is kept" \
    test -f "$extracted/nuvraagglist.txt"
  expect_true "package: no half-written file left" \
    test -z "$(find "$data" -name '~nvz*')"
}

# While the nested setup.exe runs, the window goes on handling its messages:
# a window that did not would be marked "Not Responding".
scenario_window_answers_while_setup_runs() {
  local data content
  data=$(drive_c nuvra)
  content=$T/content
  mkdir -p "$data" "$content/nested"
  printf 'lib_xx3.zip\r\n' >"$content/nuvraagglist.txt"
  make_waiting_setup "$content/nested/setup.exe"
  (cd "$content/nested" && zip -q -P "$PASS" ../lib_xx3.zip setup.exe)
  rm -rf "$content/nested"
  set_setting archivio 'C:\nuvra\x.mdb'
  make_program_folder
  (cd "$content" && zip -q -r -P "$PASS" "$APP/$NAME" .)
  start_program "$APP/setup_nuvra_zip.exe"

  expect_true "waiting setup: setup.exe started" wait_for_file "$data/started"
  # The inspector's questions reach the window's thread only if it handles
  # messages; otherwise they go unanswered and the label reads empty.
  inspect >"$T/windows"
  local form
  form=$(windows_of_class NuvraSetupForm1)
  expect_eq "waiting setup: the window answers while setup.exe runs" \
    "$(field "$(children_of "$(field "$form" hwnd)" | grep ' class=Static ')" text)" "$LABEL"
  expect_true "waiting setup: no message box yet" test -z "$(windows_of_class '#32770')"
  local style
  style=$(field "$(children_of "$(field "$form" hwnd)" | grep ' class=msctls_progress32 ')" style)
  expect_true "waiting setup: the bar runs as a marquee (style $style)" \
    test -n "$style" -a $((16#${style:-0} & 0x08)) -ne 0
  touch "$data/go"
  check_box waiting-setup "" "Operazione conclusa" information
  expect_eq "waiting setup: exit code" "$(program_exit_code)" 0
}

# The progress bar during the extraction of a large package: the program is
# stopped once a third of the package is on disk, its window photographed,
# and let go again. The bar is drawn, partly filled from the left.
scenario_progress_while_extracting() {
  local data content total before temp pid size form bar rect shot
  data=$(drive_c nuvra)
  content=$T/content
  mkdir -p "$data" "$content"
  printf 'big1.bin\r\n' >"$content/nuvraagglist.txt"
  for n in 1 2 3 4; do head -c $((64 * 1024 * 1024)) /dev/urandom >"$content/big$n.bin"; done
  total=$(du -cb "$content"/* | tail -n 1 | cut -f1)
  set_setting archivio 'C:\nuvra\x.mdb'
  make_program_folder
  (cd "$content" && zip -q -0 -P "$PASS" "$APP/$NAME" ./*)
  before=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/rad*.tmp 2>/dev/null)
  start_program "$APP/setup_nuvra_zip.exe"
  expect_true "progress: the window shows" wait_for_window NuvraSetupForm1
  form=$(windows_of_class NuvraSetupForm1)
  bar=$(children_of "$(field "$form" hwnd)" | grep ' class=msctls_progress32 ')
  rect=$(field "$bar" rect)
  expect_true "progress: the window has a bar ($rect)" test -n "$rect"
  # The Windows program is the Wine process started by start_program.
  pid=$(pgrep -P "$PROGRAM_PID" | head -n 1)
  local looks=0 stopped=0
  while [ $looks -lt $((WAIT_LIMIT * 20)) ] && [ ! -f "$T/exit_code" ]; do
    temp=$(comm -13 <(echo "$before") <(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/rad*.tmp 2>/dev/null))
    size=0
    [ -n "$temp" ] && size=$(du -sb "$temp" | cut -f1)
    if [ $((size * 3)) -ge "$total" ]; then
      kill -STOP "$pid" && stopped=1
      break
    fi
    sleep 0.05
    looks=$((looks + 1))
  done
  expect_eq "progress: the program stopped while extracting ($size of $total bytes)" "$stopped" 1
  if [ $stopped = 1 ]; then
    shot=$T/progress.png
    screenshot "$shot"
    [ -n "$SHOTS" ] && cp "$shot" "$SHOTS/progress-while-extracting.png"
    kill -CONT "$pid"
    local l t r b row filled width
    IFS=, read -r l t r b <<<"$rect"
    width=$((r - l - 2))
    # One row through the middle of the bar, inside its frame: 1 where the
    # highlight (blue) fills it, 0 where it is empty.
    row=$(/usr/bin/convert "$shot" -crop "${width}x1+$((l + 1))+$(((t + b) / 2))" +repage txt:- |
      sed -n 's/^[0-9]*,0: (\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \3/p' |
      awk '{ printf "%d", ($2 - $1 > 60) }')
    filled=$(tr -cd 1 <<<"$row" | wc -c)
    expect_true "progress: the bar is partly filled ($filled of $width pixels)" \
      test "$filled" -gt 0 -a "$filled" -lt "$width"
    expect_true "progress: filled from the left" grep -qE '^1+0+$' <<<"$row"
  fi
  check_box progress "" "Operazione conclusa" information
  expect_eq "progress: exit code" "$(program_exit_code)" 0
  expect_true "progress: the large file installed" cmp -s "$content/big1.bin" "$data/big1.bin"
}

run_scenarios "Wine packages" scenario_package scenario_window_answers_while_setup_runs \
  scenario_progress_while_extracting
