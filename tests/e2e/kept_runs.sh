#!/bin/bash
# The folder of kept runs lies beside the data folder, where other users may
# make folders too (drive C: here lets everyone in, as C:\ does). The run
# makes it private; one that another user made, that others may write in, or
# that is a link, is never used: the update goes ahead without keeping, with
# a line in the warning box, and the undo refuses to carry out what lies in
# it. The other user is a real one: nobody, through setpriv.
. "$(dirname "$0")/lib.sh"

require_commands setpriv setfacl python3
. "$(dirname "$0")/../shared/undo_fixture.sh"
UNDO_PACK=$PACK_BIN

KEEP=$C/.nuvra-ripristino
KEEP_WIN='C:\.nuvra-ripristino'
WARN='[message] title="SetupNuvraZip" icon=warning'
world_tree() { undo_tree "$DATA"; }
package() { undo_release "$WORLD" "$PROG" "$@"; }
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
listing() { (cd "$1" && find . -printf '%M %u %P\n' | sort); }

# A world whose drive C: every user may write in, like C:\ on Windows.
open_world() {
  new_world 'C:\nuvra\x.mdb'
  chmod 755 "$WORLD"
  chmod 1777 "$C"
  mkdir -p "$DATA"
  echo "old readme" > "$DATA/readme.txt"
  make_pe "$DATA/app.exe" 0.9.0.0
}

# How the folder of kept runs stands before the run.
none() { :; }
nobodys() { as_nobody mkdir -m 777 "$KEEP"; }
nobodys_closed() { as_nobody mkdir -m 700 "$KEEP"; }
own_open() { mkdir "$KEEP" && chmod 777 "$KEEP"; }
own_group() { mkdir "$KEEP" && chmod 770 "$KEEP"; }
own_private() { mkdir -m 700 "$KEEP"; }
link() { mkdir -m 700 "$WORLD/elsewhere" && ln -s "$WORLD/elsewhere" "$KEEP"; }
own_acl() { mkdir -m 700 "$KEEP" && setfacl -m u:nobody:rwx "$KEEP"; }

# kept: the run keeps itself there ("-": it may not, and says why).
CASES=(
  # folder        | kept | reason
  "none           | yes  | -"
  "own_private    | yes  | -"
  "nobodys        | -    | la cartella è di un altro utente"
  "nobodys_closed | -    | la cartella è di un altro utente"
  "own_open       | -    | altri utenti possono scrivere nella cartella"
  "own_group      | -    | altri utenti possono scrivere nella cartella"
  "link           | -    | è un collegamento, non una cartella"
  "own_acl        | -    | altri utenti possono scrivere nella cartella"
)

trim() { local s=$1; s=${s#"${s%%[! ]*}"}; echo "${s%"${s##*[! ]}"}"; }
for row in "${CASES[@]}"; do
  IFS='|' read -r how kept reason <<< "$row"
  how=$(trim "$how") kept=$(trim "$kept") reason=$(trim "$reason")
  open_world
  $how
  before=$( [ -e "$KEEP" ] && listing "$KEEP/")
  package 1
  # Whatever the umask, the folder the run makes is private.
  umask 000
  run_program "/LOG=$WORLD/run.log"
  umask 022
  # The update itself goes ahead either way.
  check "$how: release 1 installed" cmp -s "$WORLD/release1/app.exe" "$DATA/app.exe"
  if [ "$kept" = yes ]; then
    check_rc 0 "$how"
    check "$how: the run is kept" test -f "$KEEP/00000001/giornale.txt"
    check_equal "$how: the folder is the user's and private" "$(stat -c '%a %u' "$KEEP")" "700 0"
    continue
  fi
  check_rc 2 "$how"
  check_out "$WARN"
  check "$how: the box says why" \
    test -n "$(grep -F "| giornale per il ripristino \"$KEEP_WIN\": " "$OUT" | grep -F "$reason")"
  check_out "| Un'operazione non è riuscita:"  # that one, and no other
  check_equal "$how: nothing written into the folder" "$( [ -e "$KEEP" ] && listing "$KEEP/")" "$before"
  check "$how: the log says no journal is written" grep -qF "ERRORE giornale per il ripristino" "$WORLD/run.log"
done

# --- The undo refuses a run that lies in a folder it cannot trust ---------------
# A run kept by this user, then the folder taken by another or opened to all:
# what lies there could be anything, so nothing of it is carried out.
taken() { chown -R nobody:nogroup "$KEEP"; }
opened() { chmod 777 "$KEEP"; }
planted() {  # another user plants the very same run in a folder of their own
  mv "$KEEP" "$WORLD/saved"
  chmod -R a+rX "$WORLD/saved"
  as_nobody cp -r "$WORLD/saved" "$KEEP"
}
for how in taken opened planted; do
  open_world
  package 1
  run_program /S
  package 2
  run_program /S
  check_rc 0 "$how: release 2"
  after2=$(world_tree)
  $how
  kept_before=$(listing "$KEEP/")
  run_program /RIPRISTINA "/LOG=$WORLD/undo.log"
  check_rc 2 "$how: /RIPRISTINA"
  check_out '| Ripristino non eseguito'
  check "$how: the box says why" grep -qF "| ripristino \"$KEEP_WIN\": " "$OUT"
  check_equal "$how: the data folder is left as it is" "$(world_tree)" "$after2"
  check_equal "$how: the kept runs are left as they are" "$(listing "$KEEP/")" "$kept_before"
done

# The same folder, the user's own and private again: the undo goes ahead.
open_world
package 1
run_program /S
after1=$(world_tree)
package 2
run_program /S
run_program /RIPRISTINA /S
check_rc 0 "/RIPRISTINA from the user's own folder"
check_equal "/RIPRISTINA from the user's own folder undoes release 2" "$(world_tree)" "$after1"

finish
