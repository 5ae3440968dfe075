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
# a 96-byte i386 program (ELF header, one loadable segment, three
# instructions) that only exits with 42.
kernel_runs_32bit() {
  local probe status
  probe=$(mktemp "${TMPDIR:-/tmp}/nuvra-i386-probe.XXXXXX") || return 1
  {
    printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x28\x00\x00\x00\x00\x00'
    printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'
    printf '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80'  # mov eax, 1 (exit); mov ebx, 42; int 0x80
  } >"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null
  status=$?
  rm -f "$probe"
  [ "$status" -eq 42 ]
}
