#!/bin/bash
# Undoing a run with /RIPRISTINA: release 1, then release 2, then the undo
# puts the data folder, its shortcut folders and the desktop back byte for
# byte; the undone package is held back; files changed since the run stay and
# are named; runs killed anywhere are undone exactly; a volume without hard
# links keeps copies; the number of runs kept follows the setting.
. "$(dirname "$0")/lib.sh"

require_commands strace python3 mkfs.vfat fusefat
. "$(dirname "$0")/../shared/undo_fixture.sh"
UNDO_PACK=$PACK_BIN

KEEP=$C/.nuvra-ripristino
DESKTOP=$HOME/Desktop
KILLS=${NUVRA_UNDO_KILLS:-24}

world_tree() { undo_tree "$DATA" "$DESKTOP"; }
package() { undo_release "$WORLD" "$PROG" "$@"; }
# kept_as LOG PATH HOW: the log says PATH was kept as HOW.
kept_as() {
  grep -F "ripristino: \"$2\" conservato in \"C:\.nuvra-ripristino\\" "$1" | grep -qF " come $3"
}
kept_runs() { (cd "$KEEP" 2>/dev/null && find . -mindepth 1 -maxdepth 1 -type d -printf '%P\n' | sort | tr '\n' ' '); }
# kept_in RUN FILE: a file of RUN's kept ones holds what FILE holds.
kept_in() {
  local f
  for f in "$KEEP/$1"/copie/*; do cmp -s "$2" "$f" && return 0; done
  return 1
}

# check_tree NAME EXPECTED: the world's tree is EXPECTED; shows the difference.
check_tree() {
  local now
  now=$(world_tree)
  if [ "$now" = "$2" ]; then
    pass
  else
    fail "$1: the tree differs"
    diff <(echo "$2") <(echo "$now") | head -20
  fi
}

set_keep() {  # set_keep N: the setting esecuzioniconservate
  sed -i '/^esecuzioniconservate=/d' "$XDG_CONFIG_HOME/Nuvra/settings.ini"
  echo "esecuzioniconservate=$1" >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
}

# fresh_world: the data folder before release 1, and the desktop.
fresh_world() {
  new_world 'C:\nuvra\x.mdb'
  populate_world
}
populate_world() {
  mkdir -p "$DATA" "$DESKTOP"
  echo "old readme" > "$DATA/readme.txt"
  make_pe "$DATA/app.exe" 0.9.0.0
  echo "the user's own" > "$DATA/own.txt"
  # An old installer, which a run deletes before it installs a nested archive.
  echo "old installer" > "$DATA/setup.exe"
  echo "the user's shortcut" > "$DESKTOP/own.lnk"
}

# --- Release 1, release 2, undo, undo again ------------------------------------
fresh_world
before1=$(world_tree)
package 1
run_program /S
check_rc 0 "release 1"
check_absent "$DATA/setup.exe"
echo "installer left after release 1" > "$DATA/setup.exe"
after1=$(world_tree)
check "release 1 changed the data folder" test "$before1" != "$after1"

package 2
app_inode=$(stat -c %i "$DATA/app.exe")
run_program /S "/LOG=$WORLD/run2.log"
check_rc 0 "release 2"
check "release 2 replaced app.exe" cmp -s "$WORLD/release2/app.exe" "$DATA/app.exe"
check_equal "release 2 extracted its nested archive" "$(cat "$DATA/sub2/deep/new.dat" 2>&1)" deep
check_exists "$DATA/Strumenti/Extra/readme.txt.lnk"
check_exists "$DESKTOP/Extra.lnk"
check_equal "two runs kept" "$(kept_runs)" "00000001 00000002 "
# The old app.exe is kept as a link to its data: no second copy of it.
check "the old app.exe is kept as a hard link" \
  test -n "$(find "$KEEP/00000002/copie" -inum "$app_inode")"
check "the log says so" kept_as "$WORLD/run2.log" 'C:\nuvra\app.exe' "collegamento fisico"
check "the journal is hidden beside the data folder" test -f "$KEEP/00000002/giornale.txt"

# Another run going on: the undo waits for nothing and does nothing.
flock "$XDG_RUNTIME_DIR/setup_nuvra_zip.lock" sh -c "\"$PROG/setup_nuvra_zip\" /RIPRISTINA > \"$OUT\" 2>&1"
rc=$?
check_rc 4 "/RIPRISTINA while another run holds the lock"
check_out '| Un aggiornamento è già in corso'
check_equal "/RIPRISTINA while another run holds the lock: two runs still kept" "$(kept_runs)" \
  "00000001 00000002 "

run_program /RIPRISTINA "/LOG=$WORLD/undo.log"
check_rc 0 "/RIPRISTINA"
check_out '| Ripristino concluso'
check_equal "/RIPRISTINA: one box" "$(boxes)" 1
check_tree "/RIPRISTINA after release 2" "$after1"
check_equal "the undone run is no longer kept" "$(kept_runs)" "00000001 "
check "the log says the package is held back" \
  grep -qF 'ripristino: pacchetto "Nuvra_upd_000002.nvup" trattenuto' "$WORLD/undo.log"
check "the package held back is in the user's own state" \
  grep -qx 'pacchettotrattenuto=Nuvra_upd_000002.nvup' "$HOME/.local/state/Nuvra/stato.ini"
check_absent "$KEEP/trattenuto.txt"

run_program "/?"
check_out '| pacchetto trattenuto dopo un ripristino: Nuvra_upd_000002.nvup (si installa solo un pacchetto con nome maggiore)'

# The installer put there after release 1 is not release 1's: gone, the
# undo brings back the one release 1 deleted.
rm "$DATA/setup.exe"
run_program /RIPRISTINA /S
check_rc 0 "second /RIPRISTINA"
check_equal "second /RIPRISTINA: no box with /S" "$(boxes)" 0
check_tree "second /RIPRISTINA undoes release 1" "$before1"
check_absent "$KEEP/00000001"

run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA with nothing kept"
check_out '| Nessun aggiornamento da annullare'
check_tree "/RIPRISTINA with nothing kept changes nothing" "$before1"

# Neither package comes back, nor anything but the loose file and the
# shortcuts, which are no package's.
rm -f "$PROG"/sciolto*.txt "$PROG/shortcut_list.txt"
run_program /S "/LOG=$WORLD/held.log"
check_rc 0 "a run while the package is held back"
check_tree "a run while the package is held back installs nothing" "$before1"
check "the log says why" grep -qF 'pacchetto "Nuvra_upd_000002.nvup" trattenuto: un ripristino ha annullato "Nuvra_upd_000002.nvup"' "$WORLD/held.log"
package 3
rm -f "$PROG"/sciolto*.txt "$PROG/shortcut_list.txt"
run_program /S
check_rc 0 "a greater package"
check "a greater package is installed" cmp -s "$WORLD/release3/app.exe" "$DATA/app.exe"

# --- Files changed after the run, and a nested setup.exe ----------------------
fresh_world
package 1
run_program /S
package 2 setup
run_program /S
check_equal "the nested setup.exe ran" "$(cat "$DATA/tools.txt" 2>&1)" $'2\r'
echo "edited by the user" > "$DATA/readme.txt"
echo "edited by the user" > "$DATA/new.txt"
echo "edited by the user" > "$DATA/sub2/deep/new.dat"
run_program /RIPRISTINA
check_rc 0 "/RIPRISTINA with edited files"
for f in readme.txt new.txt 'sub2\deep\new.dat'; do
  check_out "| lasciato com'è, cambiato dopo l'aggiornamento: \"C:\\nuvra\\$f\""
done
check_out "| non annullabile: quanto ha fatto setup.exe dell'archivio \"tools_xx2.zip\" (rilascio 2)"
check_equal "the edited files stay" "$(cat "$DATA/readme.txt" "$DATA/new.txt" 2>&1)" \
  "edited by the user
edited by the user"
check "the rest is undone: app.exe of release 1" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"
check_equal "the rest is undone: lib.dll of release 1" "$(cat "$DATA/lib.dll" 2>&1)" "library 1"
check_absent "$DESKTOP/Extra.lnk"
check "the folder holding an edited file stays" test -d "$DATA/sub2/deep"

# A file the undo cannot put back is a failure, listed before the end.
fresh_world
package 1
run_program /S
package 2
run_program /S
chattr +i "$DATA/new.txt"
run_program /RIPRISTINA
chattr -i "$DATA/new.txt"
check_rc 2 "/RIPRISTINA with a file that cannot be removed"
check_out '| eliminazione "C:\nuvra\new.txt": Operation not permitted'
check_out '| Ripristino concluso'
check "the rest is undone" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"

# --- How many runs are kept ---------------------------------------------------
fresh_world
for n in 1 2 3 4; do
  package "$n"
  run_program /S
done
check_equal "three runs kept, the oldest dropped" "$(kept_runs)" \
  "00000002 00000003 00000004 "
fresh_world
set_keep 0
package 1
run_program /S
check_rc 0 "keeping off"
check "keeping off: release 1 installed" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"
check_absent "$KEEP"
run_program /RIPRISTINA
check_out '| Nessun aggiornamento da annullare'

# --- Killed runs --------------------------------------------------------------
# Release 1 is installed without keeping, so that the only run kept is the
# killed one; a kill before it changed anything leaves nothing to undo.
fresh_world
set_keep 0
package 1
run_program /S
set_keep 3
package 2
echo "installer left after release 1" > "$DATA/setup.exe"
after1=$(world_tree)
SNAPSHOT=$WORLD/snapshot
mkdir -p "$SNAPSHOT"
cp -a "$C" "$HOME" "$SNAPSHOT/"
restore_snapshot() {
  rm -rf "$C" "$HOME"
  cp -a "$SNAPSHOT/c" "$SNAPSHOT/home" "$WORLD/"
}
# The kill points: the system calls of an uninterrupted run that change
# files. strace counts each call of each thread on its own, so a point is a
# call and how many of that call its thread had made by then.
SYSCALLS=write,rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,fsync,fdatasync,syncfs
strace -f -qq -o "$WORLD/trace" -e trace="$SYSCALLS" "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1
awk '!/resumed>|exited|killed/ { split($2, call, "("); key = $1 " " call[1]; print call[1], ++seen[key] }' \
  "$WORLD/trace" > "$WORLD/points"
span=$(wc -l < "$WORLD/points")
check "an uninterrupted run makes changes to kill" test "$span" -gt 20
killed=0
for k in $(seq 1 "$KILLS"); do
  restore_snapshot
  read -r call at < <(sed -n "$((1 + RANDOM % span))p" "$WORLD/points")
  # strace ends as its program did: killed, 128 + 9.
  code=$( (strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=KILL:when=$at" \
    "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; echo $?) 2> /dev/null)
  [ "$code" -eq 137 ] && killed=$((killed + 1))
  run_program /RIPRISTINA /S
  check_rc 0 "kill $k at $call number $at: /RIPRISTINA"
  check_tree "kill $k at $call number $at: /RIPRISTINA" "$after1"
done
# The run after a kill applies the package again, as a run of its own: two
# undos take the tree back to before the killed run.
restore_snapshot
read -r call at < <(sed -n "$((span / 2))p" "$WORLD/points")
(strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=KILL:when=$at" \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; true) 2> /dev/null
run_program /S
check_rc 0 "the run after a kill"
check "the run after a kill installs release 2" cmp -s "$WORLD/release2/app.exe" "$DATA/app.exe"
check_equal "the killed run and the next are both kept" "$(kept_runs)" "00000001 00000002 "
run_program /RIPRISTINA /S
run_program /RIPRISTINA /S
check_rc 0 "the killed run undone after the next"
check_tree "two undos after a kill and a run" "$after1"
echo "runs killed before their end: $killed of $KILLS"
check "most runs were killed before their end" test "$killed" -ge $((KILLS / 2))

# --- A run over an installation that matches ------------------------------------
# The same package again rewrites nothing and keeps nothing for the undo; a
# file changed since (its size kept) or deleted is put back; a read-only file
# or a folder in a file's place fails as it does in any run.
# inodes: each file of the data folder with its inode and modification time.
inodes() { find "$DATA" -type f -printf '%P %i %T@\n' | sort; }
# repeat_run NAME: the same package once more, which must change nothing.
repeat_run() {
  local files runs
  files=$(inodes)
  runs=$(kept_runs)
  run_program /S "/LOG=$WORLD/repeat.log"
  check_rc 0 "$1: the run"
  check_equal "$1: no file rewritten" "$(inodes)" "$files"
  check_equal "$1: no run kept" "$(kept_runs)" "$runs"
  check_equal "$1: no package folder left" "$(ls -A "$TMPDIR")" ""
}
fresh_world
package 1
run_program /S
check_rc 0 "repeat: release 1"
check_equal "repeat: no package folder left by the first run" "$(ls -A "$TMPDIR")" ""
repeat_run "repeat"
repeat_run "repeat, once more"
# The record alone does not decide: a file changed since, even to the same
# size and with its modification time put back, is put back.
printf 'README OF RELEASE 1\n' > "$DATA/readme.txt.new"
touch -r "$DATA/readme.txt" "$DATA/readme.txt.new"
mv "$DATA/readme.txt.new" "$DATA/readme.txt"
runs=$(kept_runs)
run_program /S
check_rc 0 "repeat: a file changed to the same size"
check_file "$DATA/readme.txt" "readme of release 1"
check "repeat: the change is kept for the undo" test "$(kept_runs)" != "$runs"
echo "readme of release 1" | cmp -s - "$DATA/readme.txt" &&
  printf 'x' | dd of="$DATA/readme.txt" bs=1 seek=0 conv=notrunc status=none
run_program /S
check_file "$DATA/readme.txt" "readme of release 1"
rm "$DATA/readme.txt" "$DATA/sciolto1.txt"
run_program /S
check_rc 0 "repeat: deleted files"
check_file "$DATA/readme.txt" "readme of release 1"
check_file "$DATA/sciolto1.txt" "loose file of release 1"
repeat_run "repeat after the files were put back"
# A run that puts one file back, killed at each of its renames in turn:
# the next run finishes the work and leaves no package folder behind.
spoil() { printf 'x' | dd of="$DATA/readme.txt" bs=1 seek=0 conv=notrunc status=none; }
spoil
strace -f -qq -o "$WORLD/renames" -e trace=rename,renameat,renameat2 \
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null
renames=$(grep -c 'rename' "$WORLD/renames")
check "repeat: the run that puts a file back renames" test "$renames" -ge 2
for ((at = 1; at <= renames; at++)); do
  spoil
  (strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:signal=KILL:when=$at \
    "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null; true) 2> /dev/null
  run_program /S
  check_rc 0 "repeat: the run after a kill at rename $at"
  check_file "$DATA/readme.txt" "readme of release 1"
  check_equal "repeat: no package folder left after a kill at rename $at" \
    "$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'rad*')" ""
done
repeat_run "repeat after the kills"

# A read-only file is no file the run leaves as it is: it fails as in any run.
printf 'x' | dd of="$DATA/readme.txt" bs=1 seek=0 conv=notrunc status=none
chattr +i "$DATA/readme.txt"
run_program /S "/LOG=$WORLD/readonly.log"
check_rc 2 "repeat: a read-only changed file"
check "repeat: the failure names the read-only file" grep -qF 'nuvra\readme.txt": Operation not permitted' "$WORLD/readonly.log"
check_file "$DATA/readme.txt" "xeadme of release 1"
chattr -i "$DATA/readme.txt"
rm "$DATA/readme.txt"
mkdir "$DATA/readme.txt"
run_program /S
check_rc 2 "repeat: a folder in a file's place"
check "repeat: the folder stays" test -d "$DATA/readme.txt"
rmdir "$DATA/readme.txt"
run_program /S
check_rc 0 "repeat: the folder gone"
check_file "$DATA/readme.txt" "readme of release 1"

# --- A volume without hard links ----------------------------------------------
new_world 'C:\nuvra\x.mdb'
# The kernel's own FAT where it has one, FUSE's otherwise.
if truncate -s 64M "$WORLD/fat.img" && mkfs.vfat "$WORLD/fat.img" > /dev/null &&
  { mount -o loop,quiet "$WORLD/fat.img" "$C" 2> /dev/null ||
    fusefat -o rw+ "$WORLD/fat.img" "$C" > /dev/null 2>&1; } &&
  grep -q " $C .*fat" /proc/mounts; then
  populate_world
  package 1
  run_program /S
  check_rc 0 "FAT: release 1"
  after1=$(world_tree)
  package 2
  run_program /S "/LOG=$WORLD/fat.log"
  check_rc 0 "FAT: release 2"
  check "FAT: the old app.exe is kept as a copy" kept_in 00000002 "$WORLD/release1/app.exe"
  check "FAT: the log says so" kept_as "$WORLD/fat.log" 'C:\nuvra\app.exe' copia
  run_program /RIPRISTINA /S
  check_rc 0 "FAT: /RIPRISTINA"
  check_tree "FAT: /RIPRISTINA" "$after1"
  umount "$C" 2> /dev/null || fusermount -u "$C"
else
  part_not_run "a FAT volume (needs root's right to mount a loop device)"
fi

finish
