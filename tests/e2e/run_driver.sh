#!/bin/bash
# The run driver and the program-folder sweep, through the Linux program.
. "$(dirname "$0")/lib.sh"

INFO_TITLE='[message] title="SetupNuvraZip" icon=information'

# "/?" shows the information box only, anywhere on the command line, and
# changes nothing, even when the data folder is missing.
for args in "/?" "x/?y" "/S /?"; do
  new_world 'C:\nuvra\x.mdb'
  mkdir -p "$DATA"
  echo loose > "$PROG/loose.txt"
  # Split into words without globbing: "/?" would match one-letter names in /.
  read -r -a argv <<<"$args"
  run_program "${argv[@]}"
  check_rc 0 "/? ($args)"
  check_out "$INFO_TITLE"
  check_out "| SetupNuvraZip - v. 1.0.0"
  check_out "| © 2026 Nuvra Software"
  check_out "| "
  check_out '| cartella predefinita: C:\nuvra'
  check "only one box for /? ($args)" test "$(boxes)" -eq 1
  check_absent "$DATA/loose.txt"
done
new_world 'C:\missing\x.mdb'
run_program "/?"
check_rc 0 "/? with a missing data folder"
check_out '| cartella predefinita: C:\missing'
check "/? shows no error box" test "$(boxes)" -eq 1

# A data folder that does not exist, no stored setting (default C:\nuvra
# missing here), or a setting without a backslash: the critical box, exit 1.
for setting in 'C:\missing\x.mdb' '' 'x.mdb'; do
  if [ -n "$setting" ]; then new_world "$setting"; else new_world; fi
  echo loose > "$PROG/loose.txt"
  run_program
  check_rc 1 "missing data folder ($setting)"
  check_out '[message] title="SetupNuvraZip" icon=critical'
  check_out '| La cartella predefinita non esiste'
  check_no_out "Operazione conclusa"
  check "no copy without a data folder" test -z "$(find "$C" -name loose.txt)"
done

# A program folder holding only the program: the completion box with an
# empty title; the window shows its label first.
new_world
mkdir -p "$DATA"
run_program
check_rc 0 "empty program folder"
check "window label first" test "$(head -n 1 "$OUT")" = "[window] Installazione in corso..."
check_out '[message] title="" icon=information'
check_out '| Operazione conclusa'
check "one box" test "$(boxes)" -eq 1

# Loose files go to the data folder; packages, the program and the shortcut
# list stay; hidden files and sub-folders are left alone; an existing file
# is replaced even when it is newer.
new_world 'C:\NUVRA\db.mdb'
mkdir -p "$DATA" "$PROG/sub"
for f in a.txt "b c.dll" città.txt other.exe SETUP_NUVRA_ZIP.EXE Shortcut_List.TXT x.nvup.bak pkg.NvUp; do
  echo "$f" > "$PROG/$f"
done
echo hidden > "$PROG/.hidden"
echo inner > "$PROG/sub/inner.txt"
echo newer > "$DATA/a.txt"
touch -d '+1 day' "$DATA/a.txt"
run_program
check_rc 0 "loose files"
for f in a.txt "b c.dll" città.txt other.exe x.nvup.bak; do check_file "$DATA/$f" "$f"; done
for f in SETUP_NUVRA_ZIP.EXE Shortcut_List.TXT pkg.NvUp setup_nuvra_zip .hidden inner.txt sub; do
  check_absent "$DATA/$f"
done
check "program folder unchanged" test -f "$PROG/pkg.NvUp" -a -f "$PROG/a.txt"

# A second download of the program, "setup_nuvra_zip (1)", is the running
# program: it is not copied into the data folder; the fixed names stay out too.
new_world
mkdir -p "$DATA"
renamed="$PROG/setup_nuvra_zip (1)"
mv "$PROG/setup_nuvra_zip" "$renamed"
echo loose > "$PROG/a.txt"
"$renamed" > "$OUT" 2>&1 < /dev/null
# shellcheck disable=SC2034  # read by check_rc
rc=$?
check_rc 0 "renamed program"
check_file "$DATA/a.txt" loose
check_absent "$DATA/setup_nuvra_zip (1)"

# The package with the greatest name is chosen, leaving a copy marker aside.
choose() {  # choose EXPECTED NAMES...: the chosen package as the log tells it
  local expected=$1
  shift
  new_world
  mkdir -p "$DATA"
  for n in "$@"; do echo x > "$PROG/$n"; done
  run_program "/LOG=$WORLD/run.log"
  local got
  got=$(sed -n 's/.*pacchetto da installare: "\(.*\)"$/\1/p' "$WORLD/run.log")
  if [ "$got" = "Z:${PROG//\//\\}\\$expected" ]; then pass; else fail "chose '$got', expected $expected of $*"; fi
}
choose Nuvra_upd_000002.nvup Nuvra_upd_000001.nvup Nuvra_upd_000002.nvup
choose abc.nvup Zzz.nvup abc.nvup
choose a.nvup a.nvup a[1].nvup
choose a.nvup a[1].nvup a.nvup
choose 'b[2].NVUP' a.nvup 'b[2].NVUP'   # no marker-free file: the name as listed
choose a.nvup a.nvup a.nv

finish
