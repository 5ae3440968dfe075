#!/bin/bash
# Unusual but legal input through the Linux program: file names Windows could
# not hold, long and odd settings, names with trailing spaces, a folder that
# cannot be made.
. "$(dirname "$0")/lib.sh"

WARN='[message] title="SetupNuvraZip" icon=warning'
LOG=$WORLD/run.log

# The program folder: a blank name does not end the listing, and names
# Windows could not hold are left alone and logged.
new_world 'C:\nuvra\x.mdb'
mkdir -p "$DATA"
for n in $(seq 1 30); do echo "$n" > "$PROG/loose$n.txt"; done
echo blank > "$PROG/ "
echo odd > "$PROG/a\\..\\..\\evil.txt"
echo odd > "$PROG/b:c"
echo odd > "$PROG/dot."
run_program "/LOG=$LOG"
check_rc 0 "odd names in the program folder"
for n in $(seq 1 30); do check_file "$DATA/loose$n.txt" "$n"; done
check "odd names not copied" test -z "$(find "$WORLD" -name 'evil.txt' -o -name 'b:c' -o -name 'dot*' -o -name ' ' | grep -v "^$PROG/")"
check "odd names logged" grep -qF 'il file "a\..\..\evil.txt" ha un nome che Windows non ammette' "$LOG"
check "odd names left in place" test -f "$PROG/a\\..\\..\\evil.txt" -a -f "$PROG/ "

# Settings come back exactly: a long value, a value with " ;".
long_folder=$(printf 'd%.0s' $(seq 1 220))
for folder in "$long_folder" 'Dati ;vecchi' 'Dati #1=a'; do
  new_world "C:\\$folder\\x.mdb"
  mkdir -p "$C/$folder"
  echo loose > "$PROG/loose.txt"
  run_program
  check_rc 0 "archivio in C:\\$folder"
  check_file "$C/$folder/loose.txt" loose
done

# A settings file that cannot be read: a failure naming file and line, and
# nothing done with a default.
new_world
mkdir -p "$DATA"
printf '[Settings]\narchivio C:\\nuvra\\x.mdb\n' >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
echo loose > "$PROG/loose.txt"
run_program
check_rc 2 "unreadable settings"
check_out "$WARN"
check "the warning names file and line" grep -qF "$XDG_CONFIG_HOME/Nuvra/settings.ini\", riga 5" "$OUT"
check_no_out "Operazione conclusa"
check_absent "$DATA/loose.txt"
check "the parser speaks Italian" grep -qF 'riga 5: manca il carattere' "$OUT"

# A settings file that says nothing the program can use, or breaks the
# format: each is a failure in Italian that names the file (and the line
# where there is one); nothing is done with a default folder.
SETTINGS=$XDG_CONFIG_HOME/Nuvra/settings.ini
drives=$(printf '[Drives]\nC=%s' "$C")
while IFS='|' read -r what text said; do
  new_world
  mkdir -p "$DATA"
  printf '%b' "${text//@DRIVES@/$drives}" > "$SETTINGS"
  echo loose > "$PROG/loose.txt"
  run_program "/LOG=$LOG"
  check_rc 2 "$what"
  check_out "$WARN"
  check "$what: the box names the file and says why" \
    grep -qF "| lettura impostazione \"Nuvra\\Settings\\archivio\": \"$SETTINGS\"$said" "$OUT"
  check "$what: the log says it too" grep -qF "\"$SETTINGS\"$said" "$LOG"
  check "$what: no English from the parser" \
    test -z "$(grep -iE 'character|found|expected|duplicate|unmatched' "$OUT")"
  check_no_out "Operazione conclusa"
  check_absent "$DATA/loose.txt"
done <<'ROWS'
no section line at all|archivio=C:\\nuvra\\x.mdb\n|: la chiave "archivio" sta fuori da ogni sezione: manca la riga [Settings] prima di essa
a key before its section|archivio=C:\\nuvra\\x.mdb\n[Settings]\n@DRIVES@\n|: la chiave "archivio" sta fuori da ogni sezione
a key before the first section|x=1\n@DRIVES@\n[Settings]\n|: la chiave "x" sta fuori da ogni sezione
only the drive map|@DRIVES@\n|: manca la sezione [Settings]
a misspelt section|@DRIVES@\n[Setting]\narchivio=C:\\nuvra\\x.mdb\n|: manca la sezione [Settings]
an empty file||: manca la sezione [Settings]
a line that is nothing|@DRIVES@\n[Settings]\narchivio C:\\nuvra\\x.mdb\n|, riga 4: manca il carattere '=': la riga non è né una sezione, né una chiave, né un commento
a key without a name|@DRIVES@\n[Settings]\n= C:\\nuvra\\x.mdb\n|, riga 4: manca il nome della chiave prima di '='
an unclosed section|@DRIVES@\n[Settings\n|, riga 3: manca la ']' che chiude il nome della sezione
a section twice|@DRIVES@\n[Settings]\na=1\n[Drives]\nD=/x\n|, riga 5: la sezione compare più di una volta
a key twice|@DRIVES@\n[Settings]\na=1\na=2\n|, riga 5: la chiave compare più di una volta nella sezione
ROWS

# The section with no key, in any letter case, is a file that sets nothing:
# the default folder.
new_world
mkdir -p "$DATA"
printf '%s\n[ settings ]\n; nothing set\n' "$drives" > "$SETTINGS"
echo loose > "$PROG/loose.txt"
run_program
check_rc 0 "an empty section"
check_file "$DATA/loose.txt" loose

# An empty password prefix is the built-in one.
NAME=Nuvra_upd_000012.nvup
new_world 'C:\nuvra\x.mdb'
PASS=$(password_for "$NAME")
printf 'prefissopacchetti=\n' >> "$XDG_CONFIG_HOME/Nuvra/settings.ini"
mkdir -p "$DATA" "$WORLD/content"
printf 'v.exe ,9.9.9\r\n' > "$WORLD/content/nuvraagglist.txt"
echo plain > "$WORLD/content/v.exe"
(cd "$WORLD/content" && zip -q -P "$PASS" "$PROG/$NAME" nuvraagglist.txt v.exe)
run_program
check_rc 0 "empty prefix, list line with a space before its comma"
# "v.exe " is a plain entry; Windows drops the trailing space of the name.
check_file "$DATA/v.exe" plain
check_absent "$DATA/v.exe "

# One folder that cannot be made is reported once, however many lines need it.
new_world 'C:\nuvra\x.mdb'
mkdir -p "$DATA/bin"
echo in-the-way > "$DATA/Menu"
echo prog > "$DATA/bin/Prog.exe"
printf 'C,Menu\\Sub\r\nL,bin\\Prog.exe\r\nL,bin\\Prog.exe\r\nS,desktop\r\n' > "$PROG/shortcut_list.txt"
run_program "/LOG=$LOG"
check_rc 2 "folder in the way"
check_out "$WARN"
check_out "| Un'operazione non è riuscita:"
check "one report of the failed folder" test "$(grep -c '^| creazione cartella' "$OUT")" -eq 1
check "later lines logged" test "$(grep -c 'di nuovo non creata' "$LOG")" -ge 2

finish
