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
source "$HERE/../shared/package_fixture.sh"

take_arguments --pack "$@"
require_commands 7z

NAME=$PACKAGE_NAME
PASS=$("$PACK" password "$NAME")

# make_setup OUT BASE RELEASE: the installer a nested archive carries. It
# records its run, its current folder and how it was asked to show its
# window, and writes the release file BASE.txt beside itself.
make_setup() {
  local out=$1 base=$2 release=$3 dir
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
  snprintf(path, MAX_PATH, "%s\\\\$base.txt", self);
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

# version_of FILE: the ProductVersion as the updater parses it.
version_of() { "$PACK" version "$1" | tail -n 1; }

# The shared package (tests/shared/package_fixture.sh), made by 7-Zip with
# AES-256.
scenario_package() {
  local data content
  data=$(drive_c 'Programmi Nuvra')
  content=$T/content
  mkdir -p "$content"
  make_package_content "$content" "$PASS"
  prepare_package_data "$data"
  # A program at the path before the space that must never be started.
  make_marker "$(drive_c Programmi.exe)" wrong-program-ran
  set_setting archivio 'C:\Programmi Nuvra\archivio.mdb'

  make_program_folder
  mkdir -p "$(drive_c logs)"
  (cd "$content" && 7z a -bd -tzip -mem=AES256 -p"$PASS" "$APP/$NAME" . >/dev/null)
  (cd "$APP" && start_program "$APP/setup_nuvra_zip.exe" '/LOG=C:\logs\package.log')
  check_box package "" "Operazione conclusa" information
  expect_eq "package: exit code" "$(program_exit_code)" 0

  check_package_installed package "$data" "$content" version_of "$(drive_c logs/package.log)"
  expect_eq "package: nested setup.exe ran once, in the program's current folder, shown normally" \
    "$(cat "$data/setup-runs.log" 2>&1)" \
    "run cwd=Z:${APP//\//\\} flags=1 show=1"
  expect_true "package: the program before the space never ran" \
    test ! -e "$(drive_c wrong-program-ran)"
  local extracted
  extracted=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/rad*.tmp 2>/dev/null | head -n 1)
  expect_eq "package: its temporary folder goes when the run is done with it" "$extracted" ""
  expect_true "package: no half-written file left" \
    test -z "$(find "$data" -name '~nvz*')"
}

# A package made with the vendor's own password prefix, named in the
# setting: its password is that prefix and the digit sum (3 for NAME).
scenario_custom_prefix() {
  local data content
  data=$(drive_c nuvra)
  content=$T/content
  mkdir -p "$data" "$content"
  printf 'readme.txt\r\n' >"$content/nuvraagglist.txt"
  echo readme >"$content/readme.txt"
  set_setting archivio 'C:\nuvra\x.mdb'
  set_setting prefissopacchetti Zqxwv
  make_program_folder
  (cd "$content" && zip -q -P Zqxwv3 "$APP/$NAME" nuvraagglist.txt readme.txt)
  start_program "$APP/setup_nuvra_zip.exe" /S
  expect_eq "custom prefix: exit code" "$(program_exit_code)" 0
  expect_eq "custom prefix: package installed" "$(cat "$data/readme.txt" 2>&1)" readme
}

# The same package twice: the second run finds every file in place, told by
# the record the first one kept in the user's own local application data,
# and rewrites none of them.
scenario_repeat() {
  local data content record inodes
  data=$(drive_c nuvra)
  content=$T/content
  mkdir -p "$data" "$content"
  printf 'readme.txt\r\nlib.txt\r\n' >"$content/nuvraagglist.txt"
  echo readme >"$content/readme.txt"
  echo lib >"$content/lib.txt"
  set_setting archivio 'C:\nuvra\x.mdb'
  make_program_folder
  (cd "$content" && zip -q -P "$PASS" "$APP/$NAME" nuvraagglist.txt readme.txt lib.txt)
  start_program "$APP/setup_nuvra_zip.exe" /S
  expect_eq "repeat: first run's exit code" "$(program_exit_code)" 0
  record=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/Nuvra-installati/fileinstallati.txt \
    2>/dev/null | head -n 1)
  expect_true "repeat: the record is kept in the local application data" test -s "$record"
  expect_true "repeat: the record names the files installed" \
    grep -q '^C:/NUVRA/README.TXT'$'\t' "$record"
  inodes=$(stat -c '%n %i %Y' "$data/readme.txt" "$data/lib.txt")
  mkdir -p "$(drive_c logs)"
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\repeat.log'
  expect_eq "repeat: second run's exit code" "$(program_exit_code)" 0
  expect_eq "repeat: no file rewritten" "$(stat -c '%n %i %Y' "$data/readme.txt" "$data/lib.txt")" \
    "$inodes"
  expect_true "repeat: the log says the files were left as they are" \
    grep -qF '"C:\nuvra\readme.txt" già aggiornato' "$(drive_c logs/repeat.log)"
}

# Starts a run whose package holds one nested archive with a setup.exe that
# waits (make_waiting_setup); sets `data` to the data folder's host path.
start_run_held_by_setup() {
  local content=$T/content
  data=$(drive_c nuvra)
  mkdir -p "$data" "$content/nested"
  printf 'lib_xx3.zip\r\n' >"$content/nuvraagglist.txt"
  make_waiting_setup "$content/nested/setup.exe"
  (cd "$content/nested" && zip -q -P "$PASS" ../lib_xx3.zip setup.exe)
  rm -rf "$content/nested"
  set_setting archivio 'C:\nuvra\x.mdb'
  make_program_folder
  (cd "$content" && zip -q -r -P "$PASS" "$APP/$NAME" .)
  start_program "$APP/setup_nuvra_zip.exe"
}

# While the nested setup.exe runs, the window goes on handling its messages:
# a window that did not would be marked "Not Responding".
scenario_window_answers_while_setup_runs() {
  local data
  start_run_held_by_setup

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

# A package whose files land beyond MAX_PATH (260 characters): in the
# extraction folder, in a data folder that is itself deep, and from a nested
# archive. Wine does not enforce MAX_PATH, so this shows that the long paths,
# which the adapter hands to the system in the "\\?\" form, go through every
# step; the form itself is checked by the adapter tests.
scenario_long_paths() {
  local a b c deep data content win_data
  a=$(head -c 120 /dev/zero | tr '\0' a)
  b=$(head -c 120 /dev/zero | tr '\0' b)
  c=$(head -c 150 /dev/zero | tr '\0' c)
  deep="$c/$c"
  data=$(drive_c "nuvra/$a/$b")
  win_data="C:\\nuvra\\$a\\$b"
  content=$T/content
  mkdir -p "$data" "$content/$deep" "$content/nested/$deep"
  expect_true "long paths: the data folder is near the limit" test "${#win_data}" -ge 250
  # The deep entry is listed after the nested archive, which makes its folder.
  printf 'readme.txt\r\nlib_xx1.zip\r\n%s\\%s\\inner.txt\r\n' "$c" "$c" >"$content/nuvraagglist.txt"
  echo readme >"$content/readme.txt"
  echo "deep in the package" >"$content/$deep/inner.txt"
  echo "deep in the nested archive" >"$content/nested/$deep/lib.txt"
  (cd "$content/nested" && zip -q -r -P "$PASS" ../lib_xx1.zip .)
  rm -rf "$content/nested"
  set_setting archivio "$win_data\\archivio.mdb"
  make_program_folder
  echo loose >"$APP/loose.txt"
  (cd "$content" && zip -q -r -P "$PASS" "$APP/$NAME" .)
  start_program "$APP/setup_nuvra_zip.exe" /S
  expect_eq "long paths: exit code" "$(program_exit_code)" 0
  expect_eq "long paths: loose file copied beyond 260 characters" "$(cat "$data/loose.txt" 2>&1)" loose
  expect_eq "long paths: listed file copied beyond 260 characters" \
    "$(cat "$data/readme.txt" 2>&1)" readme
  expect_eq "long paths: nested archive extracted beyond 500 characters" \
    "$(cat "$data/$deep/lib.txt" 2>&1)" "deep in the nested archive"
  expect_eq "long paths: the package's deep entry extracted and copied beyond 500 characters" \
    "$(cat "$data/$deep/inner.txt" 2>&1)" "deep in the package"
}

# One run at a time: while the first run waits for its setup.exe, a second
# run of the same user shows "Un aggiornamento è già in corso" and exits with
# 4, silently with /S; once the first has ended, the next run goes on.
scenario_one_run_at_a_time() {
  local data
  start_run_held_by_setup
  expect_true "one run: the first run's setup.exe started" wait_for_file "$data/started"
  echo fresh >"$APP/fresh.txt"

  timeout "$WAIT_LIMIT" "$WINE" "$APP/setup_nuvra_zip.exe" /S </dev/null >/dev/null 2>&1
  expect_eq "one run: a silent second run exits with 4" "$?" 4
  inspect >"$T/windows"
  expect_true "one run: the silent second run shows no box" test -z "$(windows_of_class '#32770')"

  rm -f "$T/second_exit"
  ( timeout "$WAIT_LIMIT" "$WINE" "$APP/setup_nuvra_zip.exe"; echo $? >"$T/second_exit" ) \
    </dev/null >/dev/null 2>&1 &
  if wait_for_window '#32770'; then
    local box hwnd shot=$T/second.png
    box=$(windows_of_class '#32770' | head -1)
    hwnd=$(field "$box" hwnd)
    expect_eq "one run: the second run's box title" "$(field "$box" title)" SetupNuvraZip
    expect_eq "one run: the second run's box text" \
      "$(field "$(children_of "$hwnd" | grep ' id=65535 ')" text)" "Un aggiornamento è già in corso"
    "$WINE" "$INSPECT" move "${hwnd#0x}" 0 0 >/dev/null 2>&1
    inspect >"$T/windows"
    screenshot "$shot"
    [ -n "$SHOTS" ] && cp "$shot" "$SHOTS/second-run.png"
    expect_eq "one run: the second run's box icon" \
      "$(icon_kind $(mean_colour "$shot" "$(field "$(children_of "$hwnd" | grep ' id=1088 ')" rect)"))" \
      warning
    click_rect "$(field "$(children_of "$hwnd" | grep ' id=1 ')" rect)"
  else
    fail "one run: the second run shows a box"
  fi
  wait_for_file "$T/second_exit"
  expect_eq "one run: the shown second run exits with 4" "$(cat "$T/second_exit" 2>&1)" 4
  expect_true "one run: the second runs copied nothing" test ! -e "$data/fresh.txt"

  touch "$data/go"
  check_box one-run-first "" "Operazione conclusa" information
  expect_eq "one run: the first run's exit code" "$(program_exit_code)" 0
  timeout "$WAIT_LIMIT" "$WINE" "$APP/setup_nuvra_zip.exe" /S </dev/null >/dev/null 2>&1
  expect_eq "one run: the run after the first exits with 0" "$?" 0
  expect_eq "one run: and copies the loose file" "$(cat "$data/fresh.txt" 2>&1)" fresh
}

# The progress bar during the extraction of a large package: the program is
# stopped once a third of the package is on disk, its window photographed,
# and let go again. The bar is drawn, partly filled from the left.
scenario_progress_while_extracting() {
  local data content total before temp pid size form bar rect shot
  data=$(drive_c nuvra)
  content=$T/content
  mkdir -p "$data" "$content"
  # Every file listed: the run extracts what its list needs.
  printf 'big1.bin\r\nbig2.bin\r\nbig3.bin\r\nbig4.bin\r\n' >"$content/nuvraagglist.txt"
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

# A large package in both encryptions, extracted by several workers: every
# entry extracted and every listed file installed is the same, byte for
# byte, as what went into the package.
scenario_large_package() {
  local data content kind n temp before
  data=$(drive_c nuvra)
  content=$T/large
  mkdir -p "$content/dati"
  for n in $(seq 1 8); do
    head -c $((4 * 1024 * 1024 + n)) /dev/urandom >"$content/casuale$n.bin"
    yes "riga $n del testo di prova, compressa bene" | head -c $((4 * 1024 * 1024 - n)) \
      >"$content/testo$n.txt"
  done
  for n in $(seq 1 400); do echo "piccolo $n" >"$content/dati/piccolo$n.txt"; done
  : >"$content/vuoto.txt"
  (cd "$content" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | sed 's/$/\r/') \
    >"$T/large-list.txt"
  mv "$T/large-list.txt" "$content/nuvraagglist.txt"
  set_setting archivio 'C:\nuvra\x.mdb'
  for kind in zipcrypto aes256; do
    rm -rf "$data" && mkdir -p "$data/dati"
    make_program_folder "large $kind"
    case $kind in
      zipcrypto) (cd "$content" && zip -q -r -P "$PASS" "$APP/$NAME" .) ;;
      aes256) (cd "$content" && 7z a -bd -tzip -mem=AES256 -p"$PASS" "$APP/$NAME" . >/dev/null) ;;
    esac
    before=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/rad*.tmp 2>/dev/null)
    start_program "$APP/setup_nuvra_zip.exe" /S
    expect_eq "large $kind: exit code" "$(program_exit_code)" 0
    temp=$(comm -13 <(echo "$before") <(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/rad*.tmp 2>/dev/null))
    expect_eq "large $kind: the package's temporary folder goes" "$temp" ""
    expect_true "large $kind: every listed file installed as it was packed" \
      diff -r -x nuvraagglist.txt "$content" "$data"
  done
}

# An old setup.exe that cannot be deleted (read-only): a failure, and
# nothing of the nested archive is extracted or started, the old program
# least of all.
scenario_old_setup_read_only() {
  local data content
  data=$(drive_c nuvra)
  content=$T/content
  mkdir -p "$data" "$content/nested"
  printf 'lib_xx3.zip\r\n' >"$content/nuvraagglist.txt"
  make_setup "$content/nested/setup.exe" lib 3
  echo library >"$content/nested/lib.dll"
  (cd "$content/nested" && zip -q -P "$PASS" ../lib_xx3.zip setup.exe lib.dll)
  rm -rf "$content/nested"
  make_marker "$data/setup.exe" old-setup-ran
  chmod a-w "$data/setup.exe"  # Wine's read-only attribute
  set_setting archivio 'C:\nuvra\x.mdb'
  make_program_folder
  mkdir -p "$(drive_c logs)"
  (cd "$content" && zip -q -r -P "$PASS" "$APP/$NAME" .)
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\readonly.log'
  expect_eq "read-only setup.exe: exit code" "$(program_exit_code)" 2
  expect_true "read-only setup.exe: the failed deletion is named" \
    grep -qF 'ERRORE eliminazione "C:\nuvra\setup.exe"' "$(drive_c logs/readonly.log)"
  expect_true "read-only setup.exe: the old one never ran" test ! -e "$data/old-setup-ran"
  expect_true "read-only setup.exe: no setup.exe ran" test ! -e "$data/setup-runs.log"
  expect_true "read-only setup.exe: nothing extracted" test ! -e "$data/lib.dll"
  chmod u+w "$data/setup.exe"
}

run_scenarios "Wine packages" scenario_package scenario_custom_prefix scenario_repeat scenario_old_setup_read_only \
  scenario_window_answers_while_setup_runs scenario_long_paths scenario_one_run_at_a_time \
  scenario_progress_while_extracting scenario_large_package
