#!/bin/bash
# One run at a time: while a run waits for its nested setup.exe, a second run
# of the same user does nothing, says so and exits with 4; a run that ends, or
# is killed, leaves no lock behind.
. "$(dirname "$0")/lib.sh"

NAME=Nuvra_upd_000012.nvup
PASS=$(password_for "$NAME")
GATE=$WORLD/gate  # while it exists, the nested setup.exe waits
# A second run that did not stop at the lock would wait for the gate too:
# this bound ends it, and the test fails, instead of hanging.
LIMIT=${NUVRA_LOCK_WAIT_LIMIT:-60}

# A package whose nested setup.exe says it started (a line in
# $WORLD/setup-started) and waits while the gate exists.
make_package() {
  local d=$WORLD/content
  rm -rf "$d"
  mkdir -p "$d/nested"
  printf 'readme.txt\r\nlib_xx3.zip\r\n' > "$d/nuvraagglist.txt"
  echo readme > "$d/readme.txt"
  printf '#!/bin/sh\necho started >> "%s/setup-started"\nwhile [ -e "%s" ]; do sleep 0.1; done\n' \
    "$WORLD" "$GATE" > "$d/nested/setup.exe"
  chmod +x "$d/nested/setup.exe"
  (cd "$d/nested" && zip -q -P "$PASS" ../lib_xx3.zip setup.exe)
  rm -rf "$d/nested"
  (cd "$d" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
}

# wait_for_starts N: waits (at most a minute) until setup.exe has started N times.
wait_for_starts() {
  local n=0
  while [ "$( (wc -l < "$WORLD/setup-started") 2>/dev/null || echo 0)" -lt "$1" ]; do
    n=$((n + 1))
    [ $n -lt 600 ] || return 1
    sleep 0.1
  done
}

# start_first: the first run, in the background, held inside its setup.exe.
start_first() {
  touch "$GATE"
  "$PROG/setup_nuvra_zip" > "$WORLD/first.txt" 2>&1 < /dev/null &
  first_pid=$!
  check "first run reaches its setup.exe" wait_for_starts "$1"
}

# The lock lives in $XDG_RUNTIME_DIR, or in the temporary folder without one.
for runtime in "$XDG_RUNTIME_DIR" ""; do
  where=${runtime:-the temporary folder}
  new_world 'C:\nuvra\x.mdb'
  mkdir -p "$DATA"
  make_package
  if [ -z "$runtime" ]; then unset XDG_RUNTIME_DIR; fi

  start_first 1
  # Meanwhile a new loose file arrives: a second run would copy it.
  echo fresh > "$PROG/fresh.txt"
  folders_before=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 | wc -l)

  # Second runs: shown, silent, with a log.
  while IFS='|' read -r args boxes_expected; do
    # shellcheck disable=SC2086  # the arguments are split on purpose
    timeout -s KILL "$LIMIT" "$PROG/setup_nuvra_zip" $args > "$OUT" 2>&1 < /dev/null
    rc=$?
    check_rc 4 "second run ($where) with '$args'"
    check "second run ($where) with '$args': $boxes_expected boxes" test "$(boxes)" -eq "$boxes_expected"
    if [ "$boxes_expected" -eq 1 ]; then
      check_out '[message] title="SetupNuvraZip" icon=warning'
      check_out '| Un aggiornamento è già in corso'
    fi
    check_no_out 'Operazione conclusa'
  done <<'CASES'
|1
/S|0
/S /LOG=C:\nuvra\second.log|0
CASES
  check "second run ($where) logs why it stopped" grep -q 'già in corso: esito 4' "$DATA/second.log"
  check_absent "$DATA/fresh.txt"
  if [ -z "$runtime" ]; then
    check "the lock file is in the temporary folder" test -f "$TMPDIR/setup_nuvra_zip-$(id -u).lock"
  else
    check "the lock file is in the runtime folder" test -f "$runtime/setup_nuvra_zip.lock"
  fi
  check "second runs ($where) extract nothing" test "$(find "$TMPDIR" -mindepth 1 -maxdepth 1 | wc -l)" -eq "$folders_before"
  check "setup.exe started once ($where)" test "$(wc -l < "$WORLD/setup-started")" -eq 1

  rm -f "$GATE"
  wait "$first_pid"
  rc=$?
  check_rc 0 "first run ($where)"
  check "first run ($where) ends as usual" grep -qxF '| Operazione conclusa' "$WORLD/first.txt"

  # Once the first run is over, the next one runs.
  run_program /S
  check_rc 0 "run after the first ($where)"
  check_file "$DATA/fresh.txt" fresh

  # A killed run leaves no lock, not even to its setup.exe, which outlives it.
  start_first 3
  kill -KILL "$first_pid"
  wait "$first_pid" 2>/dev/null
  "$PROG/setup_nuvra_zip" /S > "$OUT" 2>&1 < /dev/null &
  next_pid=$!
  check "after a kill ($where), the next run reaches its setup.exe while the old one still waits" \
    wait_for_starts 4
  rm -f "$GATE"
  wait "$next_pid"
  rc=$?
  check_rc 0 "run after a killed run ($where)"
  export XDG_RUNTIME_DIR=$WORLD/run
done

finish
