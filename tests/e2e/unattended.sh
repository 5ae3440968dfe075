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
check "log: the count agrees with its noun" grep -q ' fine: 2 operazioni non riuscite; esito 2$' "$WORLD/run.log"
check "log lines are timestamped" test -z "$(grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} ' "$WORLD/run.log")"

# Silent: the same failures give exit 2 and no box; the log has them.
rm -f "$WORLD/run.log"
run_program /S "/LOG=$WORLD/run.log"
check_rc 2 "silent with failures"
check "silent shows nothing" test ! -s "$OUT"
check "silent log" grep -q 'ERRORE copia ".*clash.txt' "$WORLD/run.log"

# The log is appended to: a second run keeps the first one's lines.
cp "$WORLD/run.log" "$WORLD/first.log"
run_program /S "/LOG=$WORLD/run.log"
check_rc 2 "second run with the same log"
check "the first run's lines stay" cmp -s -n "$(stat -c %s "$WORLD/first.log")" "$WORLD/first.log" "$WORLD/run.log"
check "the second run's lines follow" test "$(stat -c %s "$WORLD/run.log")" -gt "$(stat -c %s "$WORLD/first.log")"
check "two runs in the log" test "$(grep -c ' avvio$' "$WORLD/run.log")" -eq 2

# A log that cannot be written: the run goes on, exit 3.
new_world
mkdir -p "$DATA"
echo fine > "$PROG/fine.txt"
run_program "/LOG=$WORLD/no/such/folder/run.log"
check_rc 3 "unwritable log"
check_file "$DATA/fine.txt" fine
check "unwritable log: the completion box, then a line naming the log" \
  test "$(sed -n '/^\[message\] title="" icon=information$/,$p' "$OUT" | grep '^| ')" = \
  "$(printf '| Operazione conclusa\n| Registro non scritto: "%s" (No such file or directory)' \
    "$WORLD/no/such/folder/run.log")"
# A log that is written is not mentioned.
run_program "/LOG=$WORLD/run.log"
check_rc 0 "written log"
check "written log: the completion box alone" \
  test "$(sed -n '/^\[message\] title="" icon=information$/,$p' "$OUT" | grep '^| ')" = \
  '| Operazione conclusa'
check "log: no failure, in the plural" grep -q ' fine: 0 operazioni non riuscite; esito 0$' "$WORLD/run.log"

# A missing data folder: the box keeps its text; the log names the folder,
# where the host keeps it and the settings file it came from.
new_world 'C:\manca\x.mdb'
run_program "/LOG=$WORLD/run.log"
check_rc 1 "missing data folder"
check_out '| La cartella predefinita non esiste'
check "missing data folder: the log names it" grep -qF \
  " cartella predefinita \"C:\\manca\" (sul sistema \"$C/manca\"): non è una cartella esistente; impostazioni lette da \"$XDG_CONFIG_HOME/Nuvra/settings.ini\"" \
  "$WORLD/run.log"
check "missing data folder: the fixed line follows" \
  test "$(tail -n 1 "$WORLD/run.log" | cut -c21-)" = "la cartella predefinita non esiste: esito 1"
# No settings file: the default folder, and the log says where it looked.
rm "$XDG_CONFIG_HOME/Nuvra/settings.ini"
run_program "/LOG=$WORLD/run.log"
check_rc 1 "no settings file, no default folder"
check "no settings file: the log says so" grep -qF \
  " cartella predefinita \"C:\\nuvra\" (sul sistema \"$XDG_DATA_HOME/Nuvra/drive_c/nuvra\"): non è una cartella esistente; impostazioni lette da \"$XDG_CONFIG_HOME/Nuvra/settings.ini\" (file assente: valori predefiniti)" \
  "$WORLD/run.log"
# A setting with no folder part.
new_world 'x.mdb'
run_program "/LOG=$WORLD/run.log"
check_rc 1 "a setting with no folder"
check "no folder: the log says the setting names none" grep -qF \
  " cartella predefinita vuota: l'impostazione archivio \"x.mdb\" non nomina una cartella" "$WORLD/run.log"

# Standard output and standard error apart: the warnings and errors on
# standard error, the window and the completion box on standard output.
stream_run() {
  "$PROG/setup_nuvra_zip" "$@" >"$WORLD/stdout.txt" 2>"$WORLD/stderr.txt" </dev/null
  rc=$?
}
new_world 'C:\manca\x.mdb'
stream_run
check_rc 1 "streams: missing data folder"
check "streams: the error box on standard error" test "$(cat "$WORLD/stderr.txt")" = \
  "$(printf '[message] title="SetupNuvraZip" icon=critical\n| La cartella predefinita non esiste')"
check "streams: only the window on standard output" \
  test "$(cat "$WORLD/stdout.txt")" = "[window] Installazione in corso..."
new_world
mkdir -p "$DATA/clash.txt"
echo clash > "$PROG/clash.txt"
stream_run
check_rc 2 "streams: a failed copy"
check "streams: the warning on standard error" test "$(head -n 2 "$WORLD/stderr.txt")" = \
  "$(printf "[message] title=\"SetupNuvraZip\" icon=warning\n| Un'operazione non è riuscita:")"
check "streams: no completion box on standard error" test "$(grep -c 'Operazione conclusa' "$WORLD/stderr.txt")" -eq 0
check "streams: the completion box on standard output" test "$(cat "$WORLD/stdout.txt")" = \
  "$(printf '[window] Installazione in corso...\n[message] title="" icon=information\n| Operazione conclusa')"
check "streams: no warning on standard output" test "$(grep -c warning "$WORLD/stdout.txt")" -eq 0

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
  part_not_run "a read-only target: a read-only bind mount needs root's mount rights"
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
