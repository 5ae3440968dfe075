# shellcheck shell=bash
# Checks shared by the Linux and the Wine scenarios. Both define `pass NAME`
# and `fail NAME`; these build on them.

# check_that NAME COMMAND...: passes when the command succeeds.
check_that() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# check_equal NAME ACTUAL EXPECTED
check_equal() {
  if [ "$2" == "$3" ]; then
    pass "$1"
  else
    fail "$1"
    echo "     got:      [$2]"
    echo "     expected: [$3]"
  fi
}

# .lnk files read back by liblnk's lnkinfo.
lnk_field() {  # FILE LABEL: a value lnkinfo prints
  lnkinfo "$1" 2>/dev/null | sed -n "s/^[[:space:]]*$2[[:space:]]*: //p" | head -n 1
}
# lnkinfo does not print the show command: it is the 32-bit number at 0x3C.
show_command() { od -An -tu4 -j 60 -N 4 "$1" | tr -d ' '; }

# check_link LNK TARGET [NAME]: the shortcut opens TARGET (Windows form) in
# TARGET's folder, with TARGET's icon, in a normal window.
check_link() {
  local lnk=$1 target=$2 name=${3:-$1}
  if [ ! -f "$lnk" ]; then
    fail "shortcut $name exists"
    return
  fi
  check_equal "$name: target" "$(lnk_field "$lnk" 'Local path')" "$target"
  check_equal "$name: working folder" "$(lnk_field "$lnk" 'Working directory')" "${target%\\*}"
  check_equal "$name: icon" "$(lnk_field "$lnk" 'Icon location')" "$target"
  check_equal "$name: opens in a normal window" "$(show_command "$lnk")" 1
}
