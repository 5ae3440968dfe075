# shellcheck shell=bash
# What a test needs from the machine: tools, root's mount rights, Wine. A test
# whose needs are missing fails, so that nothing passes by doing nothing;
# with NUVRA_ALLOW_SKIP=1 it is reported as skipped instead (exit code 77,
# which ctest shows as "Skipped"). ./test.sh installs everything, so a full
# run never needs the variable.

NUVRA_SKIP_EXIT=77

skips_allowed() { [ "${NUVRA_ALLOW_SKIP:-}" = 1 ]; }

# require_commands COMMAND...: ends the script when one is missing: a skip
# (exit 77) when skips are allowed, a failure otherwise.
require_commands() {
  local c missing=()
  for c; do command -v "$c" >/dev/null 2>&1 || missing+=("$c"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if skips_allowed; then
    echo "SKIP: missing ${missing[*]} (NUVRA_ALLOW_SKIP=1)"
    exit "$NUVRA_SKIP_EXIT"
  fi
  echo "FAIL: missing ${missing[*]}; scripts/install-deps.sh installs them" \
    "(NUVRA_ALLOW_SKIP=1 turns this into a skip)"
  exit 1
}

# part_not_run WHAT: a part of a scenario that could not be set up here (a
# bind mount without root's rights, say). A failure, unless skips are
# allowed. Calls the scenario's own `fail`.
part_not_run() {
  if skips_allowed; then
    echo "SKIP: $1 (NUVRA_ALLOW_SKIP=1)"
  else
    fail "$1 (NUVRA_ALLOW_SKIP=1 turns this into a skip)"
  fi
}

# kernel_runs_32bit: whether this machine's kernel starts 32-bit x86
# programs. Some kernels are built without that (CONFIG_IA32_EMULATION), or
# have it switched off at boot; then nothing 32-bit runs, Wine's 32-bit
# loader included, and no package can change it. Asked of the kernel itself:
# a 96-byte i386 program that only exits with 42.
kernel_runs_32bit() {
  local probe status
  probe=$(mktemp "${TMPDIR:-/tmp}/nuvra-i386-probe.XXXXXX") || return 1
  xxd -r -p >"$probe" <<<'7f454c46010101000000000000000000 02000300 01000000 54800408
    34000000 00000000 00000000 3400 2000 0100 2800 0000 0000
    01000000 00000000 00800408 00800408 60000000 60000000 05000000 00100000
    b801000000 bb2a000000 cd80'
  chmod +x "$probe"
  "$probe" 2>/dev/null
  status=$?
  rm -f "$probe"
  [ "$status" -eq 42 ]
}
