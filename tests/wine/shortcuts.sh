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

lnk_field() {  # FILE LABEL: a value lnkinfo prints
  lnkinfo "$1" 2>/dev/null | sed -n "s/^[[:space:]]*$2[[:space:]]*: //p" | head -n 1
}
# lnkinfo does not print the show command: it is the 32-bit number at 0x3C.
show_command() { od -An -tu4 -j 60 -N 4 "$1" | tr -d ' '; }

check_link() {  # LNK TARGET: the shortcut opens TARGET in its folder, with its icon
  local lnk=$1 target=$2 name
  name=${lnk#"$WINEPREFIX/drive_c/"}
  if [ ! -f "$lnk" ]; then
    fail "shortcut $name exists"
    return
  fi
  expect_eq "$name: target" "$(lnk_field "$lnk" 'Local path')" "$target"
  expect_eq "$name: working folder" "$(lnk_field "$lnk" 'Working directory')" "${target%\\*}"
  expect_eq "$name: icon" "$(lnk_field "$lnk" 'Icon location')" "$target"
  expect_eq "$name: opens in a normal window" "$(show_command "$lnk")" 1
}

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
  check_link "$sub/Prog.exe.lnk" 'C:\nuvra\bin\Prog.exe'
  check_link "$sub/Guida è.txt.lnk" 'C:\nuvra\Docs Città\Guida è.txt'
  check_link "$sub/Docs Città.lnk" 'C:\nuvra\Docs Città'
  expect_eq "shortcuts: only the three shortcuts in the folder" \
    "$(cd "$sub" && ls | tr '\n' '|')" "Docs Città.lnk|Guida è.txt.lnk|Prog.exe.lnk|"
  desktop=$(drive_c "users/$(id -un)/Desktop")
  check_link "$desktop/Sub.lnk" 'C:\nuvra\Menu\Sub'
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
