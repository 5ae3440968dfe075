#!/bin/bash
# The shortcut list carried out by the Windows program under Wine: folders,
# shortcuts made by the shell's own link object and read back with lnkinfo,
# the desktop shortcut, names outside ASCII in the list's ANSI code page.
#
#   tests/wine/shortcuts.sh SETUP_EXE INSPECT_EXE [SCREENSHOT_DIR]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

take_arguments "$@"

require_commands lnkinfo

# check_link_c LNK TARGET: the shared check_link (tests/shared/checks.sh), named by
# the shortcut's path on drive C:.
check_link_c() { check_link "$1" "$2" "${1#"$WINEPREFIX/drive_c/"}"; }

scenario_shortcut_list() {
  local data desktop
  data=$(drive_c nuvra)
  mkdir -p "$data/bin" "$data/Docs Città"
  echo prog >"$data/bin/Prog.exe"
  echo guide >"$data/Docs Città/Guida è.txt"
  set_setting archivio 'C:\nuvra\x.mdb'
  make_program_folder
  # The list is in the ANSI code page (1252 here): à is E0, è is E8.
  printf '%s\r\n' \
    '# menu' \
    'C,Menu\Sub' \
    'L,bin\Prog.exe' \
    $' l , Docs Citt\xe0\\Guida \xe8.txt ' \
    $'L,Docs Citt\xe0' \
    'L,bin\Missing.exe' \
    ' s , DESKTOP' \
    'C,Other\' \
    'L,bin\Prog.exe' >"$APP/shortcut_list.txt"

  start_program "$APP/setup_nuvra_zip.exe"
  check_box shortcuts "" "Operazione conclusa" information
  expect_eq "shortcuts: exit code" "$(program_exit_code)" 0

  local sub=$data/Menu/Sub
  check_link_c "$sub/Prog.exe.lnk" 'C:\nuvra\bin\Prog.exe'
  check_link_c "$sub/Guida è.txt.lnk" 'C:\nuvra\Docs Città\Guida è.txt'
  check_link_c "$sub/Docs Città.lnk" 'C:\nuvra\Docs Città'
  expect_eq "shortcuts: only the three shortcuts in the folder" \
    "$(cd "$sub" && ls | tr '\n' '|')" "Docs Città.lnk|Guida è.txt.lnk|Prog.exe.lnk|"
  desktop=$(drive_c "users/$(id -un)/Desktop")
  check_link_c "$desktop/Sub.lnk" 'C:\nuvra\Menu\Sub'
  expect_eq "shortcuts: one shortcut on the desktop" "$(ls "$desktop" | tr '\n' '|')" "Sub.lnk|"
  expect_true "shortcuts: folder with a trailing backslash built" test -d "$data/Other"
  expect_eq "shortcuts: no shortcut in it" "$(ls -A "$data/Other")" ""
}

# A list saved as UTF-8, as Windows 10 Notepad saves it, with and without the
# byte-order mark: "à" is read as one letter, not as "Ã" and a space, and the
# mark does not spoil the first command.
scenario_utf8_lists() {
  local data mark
  data=$(drive_c nuvra)
  mkdir -p "$data/bin"
  echo prog >"$data/bin/Prog.exe"
  set_setting archivio 'C:\nuvra\x.mdb'
  make_program_folder
  for mark in "" $'\xef\xbb\xbf'; do
    rm -rf "$data/Contabilit"*
    printf '%s%s\r\n' "$mark" 'C,Contabilità' >"$APP/shortcut_list.txt"
    printf 'L,bin\\Prog.exe\r\n' >>"$APP/shortcut_list.txt"
    start_program "$APP/setup_nuvra_zip.exe" /S
    expect_eq "utf8 list${mark:+ with its mark}: exit code" "$(program_exit_code)" 0
    expect_eq "utf8 list${mark:+ with its mark}: the folder as written" \
      "$(cd "$data" && ls -d Contabilit*)" "Contabilità"
    check_link "$data/Contabilità/Prog.exe.lnk" 'C:\nuvra\bin\Prog.exe'
  done
}

run_scenarios "Wine shortcuts" scenario_shortcut_list scenario_utf8_lists
