#!/bin/bash
# The shortcut list through the Linux program: folders, shortcuts read back
# with lnkinfo, the desktop shortcut, and the lines that are skipped.
. "$(dirname "$0")/lib.sh"

# check_link, lnk_field and show_command come from tests/shared/checks.sh.
require_commands lnkinfo

new_world
mkdir -p "$DATA/bin" "$DATA/Docs Città"
echo prog > "$DATA/bin/Prog.exe"
echo guide > "$DATA/Docs Città/Guida è.txt"
printf '%s\r\n' \
  '# menu' \
  'C,Menu\Sub' \
  'L,bin\Prog.exe' \
  ' l , Docs Città\Guida è.txt ' \
  'L,Docs Città' \
  'L,bin\Missing.exe' \
  ' s , DESKTOP' \
  '  # not a comment, but no command' \
  'C,Two,Commas' \
  'L,bin\Prog.exe' \
  'S,laptop' \
  'X,whatever' \
  'C,Other\' \
  'L,bin\Prog.exe' > "$PROG/shortcut_list.txt"
run_program
check_rc 0 "shortcut list"
check_out '| Operazione conclusa'
SUB=$DATA/Menu/Sub
check_link "$SUB/Prog.exe.lnk" 'C:\nuvra\bin\Prog.exe'
check_link "$SUB/Guida è.txt.lnk" 'C:\nuvra\Docs Città\Guida è.txt'
check_link "$SUB/Docs Città.lnk" 'C:\nuvra\Docs Città'
check "folder target icon" test "$(lnk_field "$SUB/Docs Città.lnk" 'Icon location')" = 'C:\nuvra\Docs Città'
check_absent "$SUB/Missing.exe.lnk"
check "exactly three shortcuts in the folder" test "$(ls "$SUB" | wc -l)" -eq 3
# The desktop shortcut opens the current folder.
check_link "$HOME/Desktop/Sub.lnk" 'C:\nuvra\Menu\Sub'
check "one desktop shortcut" test "$(ls "$HOME/Desktop" | wc -l)" -eq 1
# "C" with a trailing backslash builds the folder, but no shortcut goes there.
check "folder Other built" test -d "$DATA/Other"
check "no shortcut in Other" test -z "$(ls "$DATA/Other")"
check_absent "$DATA/Two"

# "S" and "L" before any "C"; a missing target creates no folder.
new_world
mkdir -p "$DATA"
echo x > "$DATA/a.txt"
printf 'S,desktop\r\nL,a.txt\r\nC,Never\\Made\r\n' > "$PROG/shortcut_list.txt"
printf 'L,missing.txt\r\n' >> "$PROG/shortcut_list.txt"
run_program
check_rc 0 "S and L before C"
check "nothing on the desktop" test -z "$(ls "$HOME/Desktop" 2>/dev/null)"
check "no shortcut at the drive root" test -z "$(find "$C" -name '*.lnk')"
check "C builds its folders" test -d "$DATA/Never/Made"

# A last line without a line end; a line feed alone does not end a line.
new_world
mkdir -p "$DATA"
echo x > "$DATA/a.txt"
printf 'C,One\nL,a.txt\r\nC,Two\r\nL,a.txt' > "$PROG/shortcut_list.txt"
run_program
check_absent "$DATA/One"
check_link "$DATA/Two/a.txt.lnk" 'C:\nuvra\a.txt'

finish
