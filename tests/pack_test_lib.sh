# What the nuvra_pack test scripts share: a scratch folder with its own home
# and settings, the tool run with its output kept, and the checks that
# count passes and failures. Sourced with the path of nuvra_pack as $1.
# shellcheck shell=bash
set -u
export LC_ALL=C

PACK=$(readlink -f "$1")
# make_pe OUT PRODUCT_VERSION: a small Windows program with that ProductVersion.
. "$(dirname "$0")/pe_maker.sh"
W=$(mktemp -d /tmp/nuvra-pack-test-XXXXXX)
trap 'rm -rf "$W"' EXIT
export HOME=$W/home XDG_CONFIG_HOME=$W/config XDG_DATA_HOME=$W/share TMPDIR=$W/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Nuvra" "$TMPDIR" "$W/out"
OUT=$W/stdout.txt
ERR=$W/stderr.txt

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
  echo "  stdout:" && sed 's/^/    /' "$OUT"
  echo "  stderr:" && sed 's/^/    /' "$ERR"
}
pack() {  # pack ARGS...: runs nuvra_pack; sets $rc
  "$PACK" "$@" > "$OUT" 2> "$ERR" < /dev/null
  rc=$?
}
expect_rc() { if [ "$rc" -eq "$1" ]; then pass; else fail "$2: exit code $rc, expected $1"; fi; }
out_has() { if grep -qF -- "$1" "$OUT"; then pass; else fail "stdout lacks: $1"; fi; }
out_lacks() { if grep -qF -- "$1" "$OUT"; then fail "stdout has: $1"; else pass; fi; }
err_has() { if grep -qF -- "$1" "$ERR"; then pass; else fail "stderr lacks: $1"; fi; }
err_lacks() { if grep -qF -- "$1" "$ERR"; then fail "stderr has: $1"; else pass; fi; }
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}

trim() {  # trim TEXT: TEXT without the spaces at its ends
  local text=$1
  text=${text#"${text%%[! ]*}"}
  printf '%s' "${text%"${text##*[! ]}"}"
}

damage_middle() {  # damage_middle FILE: the byte in the middle of FILE turned into its complement
  local size at byte
  size=$(stat -c %s "$1")
  at=$((size / 2))
  byte=$(od -An -tu1 -j "$at" -N 1 "$1" | tr -d ' ')
  # shellcheck disable=SC2059
  printf "\\$(printf '%03o' $((255 - byte)))" | dd of="$1" bs=1 seek="$at" conv=notrunc status=none
}
