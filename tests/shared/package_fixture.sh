# shellcheck shell=bash
# The update package that the Linux and the Wine scenarios both install, the
# data folder it meets, and what must be there afterwards.
#
# Needs, from the script that sources it: make_pe (tests/pe_maker.sh),
# check_that and check_equal (checks.sh), and two makers of programs that run
# on the platform under test:
#   make_setup OUT BASE RELEASE  an installer that appends a line beginning
#                                "run" to setup-runs.log beside itself and
#                                writes RELEASE and CR LF to BASE.txt there;
#   make_marker OUT NAME         a program that only leaves the file NAME
#                                beside itself.

# shellcheck disable=SC2034  # read by the scripts that source this file
PACKAGE_NAME=Nuvra_upd_000012.nvup  # digit sum 3

# make_package_content DIR PASSWORD: the update list and the files it names.
# The executables meet every comparison code: 2 (older installed, replaced),
# 1 (newer installed, kept), 0 (same version installed, kept), -1 (a listed
# version that is no version against a valid installed one, kept), -2
# (nothing installed, installed), -3 (neither valid, skipped). The nested
# archives: lib (release 3, none installed: extracted, setup.exe run), tools
# (into its own destination), rel (release 2 while 5 is installed: skipped,
# its setup.exe never runs).
make_package_content() {
  local d=$1 pass=$2
  mkdir -p "$d/nested" "$d/rel"
  {
    printf '# aggiornamento\r\n\r\nreadme.txt\r\n   # indented comment\r\n'
    printf 'app.exe,2.0.0.0\r\nold.exe,1.0.0.0\r\nnew.exe,3.0.0\r\nbad.exe,1.2\r\n'
    printf 'same.exe,2.0.0\r\nkeep.exe,1.2\r\n'
    printf 'lib_xx3.zip\r\ntools_xx2.zip,,$dati\\tools\r\nrel_xx2.zip\r\n'
    printf 'guide.txt,, $DATI\\doc \r\nnote.txt,1,\r\n'
  } >"$d/nuvraagglist.txt"
  echo readme >"$d/readme.txt"
  echo guide >"$d/guide.txt"
  echo note >"$d/note.txt"
  make_pe "$d/app.exe" 2.0.0.0
  make_pe "$d/old.exe" 1.0.0.0
  make_pe "$d/new.exe" 3.0.0
  make_pe "$d/bad.exe" 9.0.0.0
  make_pe "$d/same.exe" 2.0.0.0
  make_pe "$d/keep.exe" 9.0.0.0
  make_setup "$d/nested/setup.exe" lib 3
  echo library >"$d/nested/lib.dll"
  (cd "$d/nested" && zip -q -P "$pass" ../lib_xx3.zip setup.exe lib.dll)
  make_marker "$d/rel/setup.exe" rel-setup-ran
  echo release >"$d/rel/rel.dll"
  (cd "$d/rel" && zip -q -P "$pass" ../rel_xx2.zip setup.exe rel.dll)
  rm -rf "$d/nested" "$d/rel"
  echo tool >"$d/tool.txt"
  (cd "$d" && zip -q -P "$pass" tools_xx2.zip tool.txt && rm tool.txt)
}

# prepare_package_data DATA: the data folder before the update. same.exe and
# keep.exe carry data after their image, so a replacement shows; copies of
# them are kept in DATA.before. The old setup.exe must be deleted, never run.
prepare_package_data() {
  local data=$1
  mkdir -p "$data/doc"
  make_pe "$data/app.exe" 1.0.0.0
  make_pe "$data/old.exe" 1.5.0.0
  make_pe "$data/same.exe" 2.0.0.0
  echo installed >>"$data/same.exe"
  make_pe "$data/keep.exe" 1.0.0.0
  echo installed >>"$data/keep.exe"
  mkdir -p "$data.before"
  cp "$data/same.exe" "$data/keep.exe" "$data.before/"
  make_marker "$data/setup.exe" old-setup-ran
  printf '5\r\n' >"$data/rel.txt"
}

# check_package_installed WHAT DATA CONTENT VERSION_OF [LOG]: the data folder
# after the update; VERSION_OF FILE prints the version the updater reads.
# With LOG (the host path of the run's log), the decisions it records.
check_package_installed() {
  local what=$1 data=$2 content=$3 version_of=$4 log=${5:-} before=$2.before
  check_that "$what: list copied" cmp -s "$content/nuvraagglist.txt" "$data/nuvraagglist.txt"
  check_equal "$what: plain entry" "$(cat "$data/readme.txt" 2>&1)" readme
  check_equal "$what: entry with a destination" "$(cat "$data/doc/guide.txt" 2>&1)" guide
  check_equal "$what: entry with an empty third field" "$(cat "$data/note.txt" 2>&1)" note
  check_that "$what: older app.exe replaced (code 2)" cmp -s "$content/app.exe" "$data/app.exe"
  check_equal "$what: newer old.exe kept (code 1)" "$("$version_of" "$data/old.exe")" 1.5.0.0
  check_that "$what: same.exe of the same version kept (code 0)" \
    cmp -s "$before/same.exe" "$data/same.exe"
  check_that "$what: keep.exe kept against a listed non-version (code -1)" \
    cmp -s "$before/keep.exe" "$data/keep.exe"
  check_that "$what: missing new.exe installed (code -2)" cmp -s "$content/new.exe" "$data/new.exe"
  check_that "$what: bad.exe, no version on either side, skipped (code -3)" \
    test ! -e "$data/bad.exe"
  check_equal "$what: nested archive extracted" "$(cat "$data/lib.dll" 2>&1)" library
  check_equal "$what: nested setup.exe ran once" "$(grep -c '^run' "$data/setup-runs.log" 2>&1)" 1
  check_equal "$what: release file written by setup.exe" "$(cat "$data/lib.txt" 2>&1)" $'3\r'
  check_that "$what: the old setup.exe never ran" test ! -e "$data/old-setup-ran"
  check_that "$what: nested archives not left in the data folder" \
    test ! -e "$data/lib_xx3.zip" -a ! -e "$data/tools_xx2.zip" -a ! -e "$data/rel_xx2.zip"
  check_equal "$what: archive entry with its own destination" "$(cat "$data/tools/tool.txt" 2>&1)" tool
  check_that "$what: an archive older than the installed release is not extracted" \
    test ! -e "$data/rel.dll"
  check_that "$what: nor its setup.exe run" test ! -e "$data/rel-setup-ran"
  check_equal "$what: the installed release stays" "$(cat "$data/rel.txt" 2>&1)" $'5\r'
  [ -n "$log" ] || return 0
  local lines
  lines=$(tr -d '\r' <"$log" 2>/dev/null | cut -c21-)
  check_package_log "$what" "$lines" 'eseguibile "app.exe": installata 1.0.0.0 ("1.0.0.0"), elencata 2.0.0.0 ("2.0.0.0"), confronto 2: sostituito'
  check_package_log "$what" "$lines" 'eseguibile "old.exe": installata 1.5.0.0 ("1.5.0.0"), elencata 1.0.0.0 ("1.0.0.0"), confronto 1: lasciato'
  check_package_log "$what" "$lines" 'eseguibile "same.exe": installata 2.0.0.0 ("2.0.0.0"), elencata 2.0.0.0 ("2.0.0"), confronto 0: lasciato'
  check_package_log "$what" "$lines" 'eseguibile "keep.exe": installata 1.0.0.0 ("1.0.0.0"), elencata nessuna ("1.2"), confronto -1: lasciato'
  check_package_log "$what" "$lines" 'eseguibile "new.exe": installata nessuna (""), elencata 3.0.0.0 ("3.0.0"), confronto -2: sostituito'
  check_package_log "$what" "$lines" 'eseguibile "bad.exe": installata nessuna (""), elencata nessuna ("1.2"), confronto -3: lasciato'
  check_package_log "$what" "$lines" 'archivio "lib_xx3.zip": rilascio 3, installato 0, da installare'
  check_package_log "$what" "$lines" 'archivio "rel_xx2.zip": rilascio 2, installato 5, saltato'
  check_package_log "$what" "$lines" 'setup.exe terminato con codice 0'
  check_equal "$what: log: setup.exe ran once" "$(grep -c '^setup.exe terminato' <<<"$lines")" 1
  check_equal "$what: log: no failure" "$(grep -c '^ERRORE' <<<"$lines")" 0
}

check_package_log() {  # WHAT LINES LINE: the log holds LINE
  if grep -qxF -- "$3" <<<"$2"; then
    pass "$1: log: $3"
  else
    fail "$1: log lacks: $3"
  fi
}
