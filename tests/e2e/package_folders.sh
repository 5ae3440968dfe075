#!/bin/bash
# The folder a package is extracted into goes once the run is done with it;
# such folders left behind (by a run that was killed) are swept once they
# are more than seven days old: only folders directly in the
# temporary folder, named as the program names them, holding an update list
# at their top. The later runs see a clock days ahead (libfaketime); the
# folders' own times stay true.
. "$(dirname "$0")/lib.sh"

NAME=Nuvra_upd_000012.nvup
PASS=$(password_for "$NAME")
FAKETIME_LIB=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n 1)

# run_days_ahead DAYS ARGS...: a run whose clock is DAYS days ahead.
run_days_ahead() {
  local days=$1
  shift
  LD_PRELOAD=$FAKETIME_LIB FAKETIME="+${days}d" NO_FAKE_STAT=1 \
    "$PROG/setup_nuvra_zip" "$@" > "$OUT" 2>&1 < /dev/null
  rc=$?
}
# The update lists at the top of folders named as the program names them.
package_folders() {
  find "$TMPDIR" -mindepth 2 -maxdepth 2 -name nuvraagglist.txt | grep -E '/rad[0-9A-Z]{8}\.tmp/' | sort
}

new_world 'C:\nuvra\x.mdb'
mkdir -p "$DATA" "$WORLD/content"
printf 'readme.txt\r\n' > "$WORLD/content/nuvraagglist.txt"
echo readme > "$WORLD/content/readme.txt"
(cd "$WORLD/content" && zip -q -r -P "$PASS" "$PROG/$NAME" .)

run_program /S "/LOG=$WORLD/first.log"
check_rc 0 "first run"
check_file "$DATA/readme.txt" readme
check "the package was extracted into a folder named as the program names temporary paths" \
  grep -qE 'estratto in ".*rad[0-9A-Z]{8}\.tmp"' "$WORLD/first.log"
check_equal "the package folder is gone after the run" "$(package_folders)" ""

# Folders the sweep must leave alone, and one it must remove.
T=$TMPDIR
mkdir -p "$T/radAAAAAAAA.tmp" "$T/radBBBBBBBB.tmp/sub" "$T/radio" "$T/RADCCCCCCCC.tmp" \
  "$T/radDDDDDDDD.tmpx" "$T/radGGGGGGGG.tmp" "$WORLD/elsewhere" "$WORLD/outside" "$T/radFFFFFFFF.tmp"
echo x > "$T/radBBBBBBBB.tmp/sub/nuvraagglist.txt"
for d in radio RADCCCCCCCC.tmp radDDDDDDDD.tmpx radGGGGGGGG.tmp radFFFFFFFF.tmp; do
  echo x > "$T/$d/nuvraagglist.txt"
done
echo x > "$WORLD/elsewhere/nuvraagglist.txt"
ln -s "$WORLD/elsewhere" "$T/radEEEEEEEE.tmp"
echo keep > "$WORLD/outside/keep.txt"
ln -s "$WORLD/outside" "$T/radFFFFFFFF.tmp/link"
chown -R nobody "$T/radGGGGGGGG.tmp"  # another user's folder
kept=(radAAAAAAAA.tmp radBBBBBBBB.tmp/sub/nuvraagglist.txt radio/nuvraagglist.txt
  RADCCCCCCCC.tmp/nuvraagglist.txt radDDDDDDDD.tmpx/nuvraagglist.txt radEEEEEEEE.tmp
  radGGGGGGGG.tmp/nuvraagglist.txt)

# Six days on, nothing is old enough.
run_days_ahead 6 /S
check_rc 0 "run six days later"
check "after six days the sweep removed nothing" test -e "$T/radFFFFFFFF.tmp/nuvraagglist.txt"
# radFFFFFFFF.tmp and radGGGGGGGG.tmp: the run's own is gone.
check "the run six days later left no folder of its own" test "$(package_folders | grep -c .)" -eq 2

# Eight days on, the program's package folders go, with their contents.
run_days_ahead 8 /S
check_rc 0 "run eight days later"
check_absent "$T/radFFFFFFFF.tmp"
check_file "$WORLD/outside/keep.txt" keep
check_file "$WORLD/elsewhere/nuvraagglist.txt" x
for k in "${kept[@]}"; do check_exists "$T/$k"; done
# The other user's radGGGGGGGG.tmp alone.
check "only another user's package folder is left" test "$(package_folders | grep -c .)" -eq 1

finish
