# shellcheck shell=bash
# Shared pieces of the end-to-end scenarios: a private world (home, settings,
# drive C:, temporary folder), a program folder holding a copy of the program,
# and a tally of checks that ends with "N passed, N failed".
set -u

PROGRAM_BIN=$(readlink -f "$1")
PACK_BIN=$(readlink -f "${2:-}")
passed=0
failed=0

WORLD=$(mktemp -d /tmp/nuvra-e2e-XXXXXX)
trap 'cleanup_world' EXIT
cleanup_world() {
  for m in $(grep -o " ${WORLD}[^ ]*" /proc/mounts | sort -r); do umount "$m" 2>/dev/null; done
  chattr -R -i "$WORLD" 2>/dev/null
  rm -rf "$WORLD"
}

export HOME=$WORLD/home XDG_CONFIG_HOME=$WORLD/config XDG_DATA_HOME=$WORLD/share TMPDIR=$WORLD/tmp
# The run lock lives here: each world's runs only ever meet each other.
export XDG_RUNTIME_DIR=$WORLD/run
C=$WORLD/c        # drive C:
# shellcheck disable=SC2034  # used by the scenarios that source this file
DATA=$C/nuvra  # the data folder of the default setting
PROG=$WORLD/prog  # the program folder
OUT=$WORLD/out.txt

# new_world [archivio]: a fresh world; without an argument no setting is stored.
new_world() {
  cleanup_world
  mkdir -p "$WORLD" "$HOME" "$XDG_CONFIG_HOME/Nuvra" "$TMPDIR" "$XDG_RUNTIME_DIR" "$C" "$PROG"
  {
    printf '[Drives]\nC=%s\n' "$C"
    # A settings file always has its section; without an argument it is empty.
    printf '[Settings]\n'
    if [ $# -gt 0 ]; then printf 'archivio=%s\n' "$1"; fi
  } > "$XDG_CONFIG_HOME/Nuvra/settings.ini"
  cp "$PROGRAM_BIN" "$PROG/setup_nuvra_zip"
}

# run_program ARGS...: runs the program in the program folder; sets $rc, output in $OUT.
run_program() {
  "$PROG/setup_nuvra_zip" "$@" > "$OUT" 2>&1 < /dev/null
  rc=$?
}

pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
check_rc() { if [ "$rc" -eq "$1" ]; then pass; else fail "$2: exit code $rc, expected $1"; fi; }
out_has() { grep -qxF -- "$1" "$OUT"; }
check_out() { if out_has "$1"; then pass; else fail "output lacks line: $1"; cat "$OUT"; fi; }
check_no_out() { if grep -qF -- "$1" "$OUT"; then fail "output has: $1"; else pass; fi; }
check_file() { if [ "$(cat "$1" 2>/dev/null)" = "$2" ]; then pass; else fail "$1 should hold '$2', holds '$(cat "$1" 2>/dev/null)'"; fi; }
check_exists() { if [ -e "$1" ]; then pass; else fail "missing: $1"; fi; }
check_absent() { if [ -e "$1" ]; then fail "should not exist: $1"; else pass; fi; }
# Number of message boxes the program showed.
boxes() { grep -c '^\[message\]' "$OUT"; }

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# make_pe OUT PRODUCT_VERSION: a small Windows program with that ProductVersion.
. "$(dirname "${BASH_SOURCE[0]}")/../pe_maker.sh"

# The archive password the program derives for a package name, with the
# default prefix.
password_for() { "$PACK_BIN" password "$1"; }

# The folder a setup.exe stand-in sits in, as the script finds it: the
# updater starts a nested setup.exe from the descriptor it checked, so a
# script's $0 is /dev/fd/N, which leads to the file.
SETUP_FOLDER='$(dirname "$(readlink -f "$0")")'

# A setup.exe (a shell script) that records its run and writes the release
# file BASE.txt with RELEASE into the folder it sits in.
make_setup() {  # make_setup OUT BASE RELEASE
  printf '#!/bin/sh\nd=%s\necho run >> "$d/setup-runs.log"\nprintf "%s\\r\\n" > "$d/%s.txt"\n' "$SETUP_FOLDER" "$3" "$2" > "$1"
  chmod +x "$1"
}

# A program that only leaves the file NAME beside itself.
make_marker() {  # make_marker OUT NAME
  printf '#!/bin/sh\n: > "%s/%s"\n' "$SETUP_FOLDER" "$2" > "$1"
  chmod +x "$1"
}

. "$(dirname "${BASH_SOURCE[0]}")/../shared/needs.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../shared/checks.sh"
require_commands zip x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres
