#!/bin/bash
# Unattended use: failed operations reported in a warning box, in the log
# and in the exit code; the silent switch.
. "$(dirname "$0")/lib.sh"

WARN='[message] title="SetupNuvraZip" icon=warning'

# /S with a missing data folder: exit 1, nothing shown.
new_world 'C:\missing\x.mdb'
run_program /s
check_rc 1 "silent, missing data folder"
check "silent shows nothing" test ! -s "$OUT"

# A folder where a file should go, and a missing source in a package.
NAME=Nuvra_upd_000001.nvup
new_world
mkdir -p "$DATA/clash.txt" "$WORLD/content"
echo clash > "$PROG/clash.txt"
echo fine > "$PROG/fine.txt"
printf 'present.txt\r\nabsent.txt\r\n' > "$WORLD/content/nuvraagglist.txt"
echo present > "$WORLD/content/present.txt"
(cd "$WORLD/content" && zip -q -P "$(password_for "$NAME")" "$PROG/$NAME" nuvraagglist.txt present.txt)
run_program "/LOG=$WORLD/run.log"
check_rc 2 "failed operations"
check_out "$WARN"
check_out "| Alcune operazioni non sono riuscite:"
check "warning names the clash" grep -q '^| copia ".*clash.txt".*Is a directory$' "$OUT"
check "warning names the missing source" grep -q '^| copia ".*absent.txt".*No such file or directory$' "$OUT"
check "the completion box follows the warning" test "$(grep -n 'Operazione conclusa' "$OUT" | cut -d: -f1)" -gt "$(grep -n 'icon=warning' "$OUT" | cut -d: -f1)"
check_file "$DATA/fine.txt" fine
check_file "$DATA/present.txt" present
check "log: setting" grep -q 'cartella predefinita: "C:\\nuvra"' "$WORLD/run.log"
check "log: failure" grep -q 'ERRORE copia ".*absent.txt' "$WORLD/run.log"
check "log: outcome" grep -q 'esito 2$' "$WORLD/run.log"
check "log lines are timestamped" test -z "$(grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} ' "$WORLD/run.log")"

# Silent: the same failures give exit 2 and no box; the log has them.
rm -f "$WORLD/run.log"
run_program /S "/LOG=$WORLD/run.log"
check_rc 2 "silent with failures"
check "silent shows nothing" test ! -s "$OUT"
check "silent log" grep -q 'ERRORE copia ".*clash.txt' "$WORLD/run.log"

# A log that cannot be written: the run goes on, exit 3.
new_world
mkdir -p "$DATA"
echo fine > "$PROG/fine.txt"
run_program "/LOG=$WORLD/no/such/folder/run.log"
check_rc 3 "unwritable log"
check_file "$DATA/fine.txt" fine

# A read-only target that even root cannot write: a read-only bind mount.
new_world
mkdir -p "$DATA/ro" "$WORLD/ro-src"
echo old > "$WORLD/ro-src/locked.txt"
if mount --bind "$WORLD/ro-src" "$DATA/ro" 2>/dev/null && mount -o remount,bind,ro "$DATA/ro" 2>/dev/null; then
  mkdir -p "$WORLD/content"
  printf 'locked.txt,,$DATI\\ro\r\n' > "$WORLD/content/nuvraagglist.txt"
  echo new > "$WORLD/content/locked.txt"
  (cd "$WORLD/content" && zip -q -P "$(password_for "$NAME")" "$PROG/$NAME" nuvraagglist.txt locked.txt)
  run_program "/LOG=$WORLD/run.log"
  check_rc 2 "read-only target"
  check "warning names the read-only target" grep -q '^| copia ".*locked.txt".*Read-only file system$' "$OUT"
  check_file "$DATA/ro/locked.txt" old
  check "log: read-only" grep -q 'ERRORE copia .*Read-only file system' "$WORLD/run.log"
  umount "$DATA/ro"
else
  echo "SKIP: read-only bind mount needs root"
fi

# A temporary folder that is not a folder (TMPDIR names a file): a failure,
# the package is not installed, and nothing is swept or extracted anywhere.
new_world
mkdir -p "$DATA" "$WORLD/content"
printf 'present.txt\r\n' > "$WORLD/content/nuvraagglist.txt"
echo present > "$WORLD/content/present.txt"
(cd "$WORLD/content" && zip -q -P "$(password_for "$NAME")" "$PROG/$NAME" nuvraagglist.txt present.txt)
echo "not a folder" > "$WORLD/tmpfile"
touch -d '-30 days' "$PROG/radio_old.txt" "$WORLD/radio_old.txt"
(cd "$WORLD" && TMPDIR=$WORLD/tmpfile run_program /S "/LOG=$WORLD/run.log")
check_rc 2 "temporary folder that is a file"
check_absent "$DATA/present.txt"
check "log: no temporary folder" \
  grep -q "ERRORE estrazione \".*$NAME\": nessuna cartella temporanea utilizzabile: .*Not a directory" "$WORLD/run.log"
check "no extraction folder anywhere" test -z "$(find "$WORLD" -name 'rad*.tmp')"
check "nothing swept beside the program or in the current folder" \
  test -f "$PROG/radio_old.txt" -a -f "$WORLD/radio_old.txt"

# A nested setup.exe that is not a program: the failure with the system's
# reason, and exit 2.
new_world
mkdir -p "$DATA" "$WORLD/content/nested"
printf 'lib_xx3.zip\r\n' > "$WORLD/content/nuvraagglist.txt"
printf 'not a program\n' > "$WORLD/content/nested/setup.exe"
chmod +x "$WORLD/content/nested/setup.exe"
(cd "$WORLD/content/nested" && zip -q -P "$(password_for "$NAME")" ../lib_xx3.zip setup.exe)
(cd "$WORLD/content" && zip -q -P "$(password_for "$NAME")" "$PROG/$NAME" nuvraagglist.txt lib_xx3.zip)
run_program "/LOG=$WORLD/run.log"
check_rc 2 "setup.exe that cannot start"
check "warning names setup.exe and why" \
  grep -q '^| avvio "C:\\nuvra\\setup.exe": Exec format error$' "$OUT"
check "log: setup.exe not started" grep -q 'ERRORE avvio ".*setup.exe": Exec format error' "$WORLD/run.log"
check "log: no exit code for a setup.exe that never ran" \
  test -z "$(grep 'setup.exe terminato' "$WORLD/run.log")"

# Read-only files: a copy of a read-only source can be replaced later; a
# target that was made read-only stays, as a failure.
new_world
mkdir -p "$DATA"
echo cd > "$PROG/from_cd.txt"
chmod 444 "$PROG/from_cd.txt"
echo new > "$PROG/kept.txt"
echo "user's" > "$DATA/kept.txt"
chmod 444 "$DATA/kept.txt"
run_program
check_rc 2 "read-only target"
check_file "$DATA/from_cd.txt" cd
check "the copy of a read-only source is writable" test "$(stat -c %a "$DATA/from_cd.txt")" = 644
check_file "$DATA/kept.txt" "user's"
check "warning names the read-only target" grep -q '^| copia ".*kept.txt".*Permission denied$' "$OUT"
run_program
check "the copy of the read-only source is replaced again" \
  test "$(grep -c 'from_cd.txt' "$OUT")" -eq 0

# More than ten failures: ten lines, then how many more.
new_world
mkdir -p "$DATA"
for n in $(seq 1 12); do
  mkdir -p "$DATA/f$n.txt"
  echo "$n" > "$PROG/f$n.txt"
done
run_program
check_rc 2 "twelve failures"
check "ten failure lines" test "$(grep -c '^| copia ' "$OUT")" -eq 10
check_out "| ...e altre 2 operazioni non riuscite."

finish
