#!/bin/bash
# Targets held open by another program, under Wine: a small program, Nuvra.exe,
# holds a file of the data folder open without sharing it, as the product does
# while it runs. Held for a moment, the run waits for it and succeeds; held for
# good, the run gives up within its bound for that file, keeps the old file
# and says which file was in use; its journal says the file was not
# replaced, and the undo leaves it alone.
#
#   tests/wine/held_files.sh SETUP_EXE INSPECT_EXE NUVRA_PACK [SCREENSHOT_DIR]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

take_arguments --pack "$@"

NAME=Nuvra_upd_000015.nvup
PASS=$("$PACK" password "$NAME")
# The bound of the waiting for one file, in milliseconds.
PER_FILE=10000

# make_holder OUT: a program that opens the file named by its first argument
# without sharing it, says so (the file "holding" beside itself), and lets go
# once the file "go" appears beside itself.
make_holder() {
  local out=$1 dir
  dir=$(mktemp -d "$T/holder.XXXXXX")
  cat >"$dir/holder.c" <<C
#include <stdio.h>
#include <string.h>
#include <windows.h>
int wmain(int argc, wchar_t** argv) {
  char self[MAX_PATH], path[MAX_PATH];
  HANDLE held;
  int i;
  if (argc < 2) return 3;
  held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (held == INVALID_HANDLE_VALUE) return 1;
  GetModuleFileNameA(NULL, self, MAX_PATH);
  *strrchr(self, '\\\\') = 0;
  snprintf(path, MAX_PATH, "%s\\\\holding", self);
  fclose(fopen(path, "wb"));
  snprintf(path, MAX_PATH, "%s\\\\go", self);
  for (i = 0; i < $((WAIT_LIMIT * 10)) && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
  }
  CloseHandle(held);
  return 0;
}
C
  x86_64-w64-mingw32-gcc -municode -s -o "$out" "$dir/holder.c"
}

# prepare NAME: a data folder C:\NAME holding doc.txt ("old"), and a program
# folder whose package replaces doc.txt and adds other.txt. Sets DATA, APP and
# HOLDER (the folder of a fresh Nuvra.exe).
prepare() {
  local name=$1 content=$T/content-$1
  DATA=$(drive_c "$name")
  mkdir -p "$DATA" "$content"
  echo old >"$DATA/doc.txt"
  set_setting archivio "C:\\$name\\archivio.mdb"
  make_program_folder "program $name"
  printf 'doc.txt\r\nother.txt\r\n' >"$content/nuvraagglist.txt"
  echo new >"$content/doc.txt"
  echo other >"$content/other.txt"
  (cd "$content" && zip -q -P "$PASS" "$APP/$NAME" ./*)
  HOLDER=$T/holder-$name
  mkdir -p "$HOLDER"
  [ -f "$T/Nuvra.exe" ] || make_holder "$T/Nuvra.exe"
  cp "$T/Nuvra.exe" "$HOLDER/Nuvra.exe"
}

# hold FILE: Nuvra.exe holds the host file FILE until $HOLDER/go appears.
hold() {
  local rest=${1#"$WINEPREFIX/drive_c/"}
  ( "$WINE" "$HOLDER/Nuvra.exe" "C:\\${rest//\//\\}" >/dev/null 2>&1; echo $? >"$HOLDER/exit_code" ) &
  wait_for_file "$HOLDER/holding"
}

# The waits a log notes for doc.txt, in milliseconds, one a line.
waits_of() { tr -d '\r' <"$1" | grep -F 'doc.txt": file in uso' | sed -n 's/.* di \([0-9]*\) ms$/\1/p'; }
sum() { awk '{ s += $1 } END { print s + 0 }'; }

# Waits until the log notes a wait for doc.txt; fails when it never does.
wait_for_a_wait() {
  local waited=0
  while [ -z "$(waits_of "$1" 2>/dev/null)" ]; do
    [ $waited -lt $((WAIT_LIMIT * 5)) ] || return 1
    sleep 0.2
    waited=$((waited + 1))
  done
}

# Held for a moment: the run waits, then replaces the file; exit code 0.
scenario_held_for_a_moment() {
  local log
  prepare moment
  mkdir -p "$(drive_c logs)"
  log=$(drive_c logs/moment.log)
  expect_true "moment: Nuvra.exe holds doc.txt" hold "$DATA/doc.txt"
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\moment.log'
  expect_true "moment: the log notes a wait for doc.txt" wait_for_a_wait "$log"
  expect_eq "moment: doc.txt kept while held" "$(cat "$DATA/doc.txt" 2>&1)" old
  touch "$HOLDER/go"
  expect_eq "moment: exit code" "$(program_exit_code)" 0
  expect_eq "moment: the holder held the file to the end" "$(cat "$HOLDER/exit_code" 2>&1)" 0
  expect_eq "moment: doc.txt replaced once let go" "$(cat "$DATA/doc.txt" 2>&1)" new
  expect_eq "moment: other.txt installed" "$(cat "$DATA/other.txt" 2>&1)" other
  expect_eq "moment: no failure in the log" "$(tr -d '\r' <"$log" | grep -c ' ERRORE ')" 0
  expect_eq "moment: the first wait is the shortest" "$(waits_of "$log" | head -n 1)" 100
  expect_true "moment: no half-written file left" test -z "$(find "$DATA" -name '~nvz*')"
}

# Held for good: the run gives up on doc.txt after its bound, installs the
# rest and ends with exit code 2; doc.txt keeps its old content.
scenario_held_for_good() {
  local log waits temp
  prepare good
  mkdir -p "$(drive_c logs)"
  log=$(drive_c logs/good.log)
  expect_true "good: Nuvra.exe holds doc.txt" hold "$DATA/doc.txt"
  start_program "$APP/setup_nuvra_zip.exe" /S '/LOG=C:\logs\good.log'
  expect_eq "good: exit code" "$(program_exit_code)" 2
  touch "$HOLDER/go"
  expect_eq "good: doc.txt keeps its old content" "$(cat "$DATA/doc.txt" 2>&1)" old
  expect_eq "good: other.txt installed all the same" "$(cat "$DATA/other.txt" 2>&1)" other
  expect_true "good: no half-written file left" test -z "$(find "$DATA" -name '~nvz*')"
  waits=$(waits_of "$log")
  expect_eq "good: the waits for doc.txt add up to its bound" "$(sum <<<"$waits")" "$PER_FILE"
  expect_eq "good: the waits grow, then stay at two seconds" "$(head -n 6 <<<"$waits" | tr '\n' ' ')" \
    "100 200 400 800 1600 2000 "
  temp=$(tr -d '\r' <"$log" | sed -n 's/.*pacchetto "[^"]*" estratto in "\(.*\)"$/\1/p')
  expect_eq "good: the log names the file in use" "$(tr -d '\r' <"$log" | grep ' ERRORE ' | cut -c21-)" \
    "ERRORE copia \"$temp\\doc.txt\" -> \"C:\\good\\doc.txt\": file in uso ($SHARING)"
  expect_eq "good: the log ends with the outcome" "$(tail -n 1 "$log" | tr -d '\r' | cut -c21-)" \
    "fine: 1 operazione non riuscita; esito 2"
  # Not replaced: the journal says so, and the undo leaves it alone and
  # says nothing of it. Its kept link, held open with it, cannot go yet: it
  # stays unused, and goes with its run.
  local keep
  keep=$(drive_c .good-ripristino)/00000001
  expect_true "good: the journal says doc.txt was not replaced" grep -qE \
    '^non-eseguito	C:\\good\\doc\.txt	[0-9]+$' "$keep/giornale.txt"
  expect_true "good: the log says the kept doc.txt, in use, is left" grep -qF \
    'ripristino: "C:\good\doc.txt" non cambiato, copia conservata "C:\.good-ripristino\00000001\copie\000002" lasciata (' \
    "$log"
  start_program "$APP/setup_nuvra_zip.exe" /RIPRISTINA /S '/LOG=C:\logs\good-undo.log'
  expect_eq "good: /RIPRISTINA: exit code" "$(program_exit_code)" 0
  expect_eq "good: /RIPRISTINA leaves doc.txt as it was" "$(cat "$DATA/doc.txt" 2>&1)" old
  expect_true "good: /RIPRISTINA removes other.txt" test ! -e "$DATA/other.txt"
  expect_eq "good: the undo's log says nothing of doc.txt" \
    "$(grep -c 'doc\.txt' "$(drive_c logs/good-undo.log)")" 0
  expect_true "good: the undone run goes, with its kept link" test ! -e "$keep"
}

export LC_ALL=C.UTF-8
# Wine's words for a sharing violation. Windows names the holder instead,
# through its Restart Manager; Wine's names nobody.
SHARING="Sharing violation."

run_scenarios --one-prefix "Wine held files" scenario_held_for_a_moment scenario_held_for_good
