#!/bin/bash
# Runs the Windows adapters' tests (win32_adapter_tests.exe), of either build,
# under Wine, in a fresh prefix with a virtual X server.
#
#   tests/wine/adapters.sh WIN32_ADAPTER_TESTS_EXE
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"
[ $# -eq 1 ] || { echo "usage: $0 WIN32_ADAPTER_TESTS_EXE" >&2; exit 2; }
TESTS=$(realpath "$1")
use_wine_for "$TESTS"

wine_up || { echo "Wine did not start"; wine_down; exit 1; }
# Encrypted archives written by independent tools, for the archive test.
fixtures=$T/fixtures
mkdir -p "$fixtures/content/sub dir"
printf 'a.txt,C:\\x\r\n' >"$fixtures/content/nuvraagglist.txt"
head -c 300000 /dev/urandom >"$fixtures/big.bin"
cp "$fixtures/big.bin" "$fixtures/content/sub dir/big.bin"
(cd "$fixtures/content" &&
  7z a -tzip -psegreto1 -mem=AES256 ../aes256.zip . >/dev/null &&
  7z a -tzip -psegreto1 -mem=AES128 ../aes128.zip . >/dev/null &&
  zip -qr -P segreto1 ../zipcrypto.zip . &&
  # One byte of the AES archive's largest entry changed: its authentication
  # code no longer matches.
  python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[len(d) // 2] ^= 1
open(sys.argv[2], "wb").write(d)' ../aes256.zip ../aes256-altered.zip) ||
  { echo "fixtures not made"; wine_down; exit 1; }
# A Unix link to a folder, which Wine shows as a folder holding a reparse
# point, for the link tests.
mkdir -p "$fixtures/linked" && printf inside >"$fixtures/linked/inside.txt" &&
  ln -s "$fixtures/linked" "$fixtures/folder-link" ||
  { echo "folder link not made"; wine_down; exit 1; }
export NUVRA_TEST_FIXTURES="Z:${fixtures//\//\\}"
# A small file system that fills up, for the log written to a full disk.
full=$T/full
mkdir -p "$full"
if mount -t tmpfs -o size=64k tmpfs "$full" 2>/dev/null; then
  export NUVRA_TEST_FULL_DISK="Z:${full//\//\\}"
else
  echo "SKIP: no small tmpfs here (needs root); no full-disk test"
fi
"$WINE" "$TESTS" 2>&1 | tr -d '\r' | tee "$T/tests.out"
status=${PIPESTATUS[0]}

# The window again at 144 DPI: its sizes and font scale with it.
echo "== the window at 144 DPI"
reg_write 'HKCU\Control Panel\Desktop' LogPixels REG_DWORD 144
"$WINESERVER" -w
NUVRA_TEST_DPI=144 "$WINE" "$TESTS" --gtest_filter='WindowTest.*' 2>&1 | tr -d '\r' |
  tee -a "$T/tests.out"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

# A test that skips itself passes in the binary's exit status; here it is a
# failure, or with NUVRA_ALLOW_SKIP=1 a skip that ctest reports.
skipped=$(grep '^\[  SKIPPED \] [A-Za-z]' "$T/tests.out" | sed 's/ (.*//' | sort -u)
[ -n "${NUVRA_TEST_FULL_DISK:-}" ] && umount "$full"
wine_down
if [ -n "$skipped" ]; then
  echo "Skipped inside the adapter tests:"
  echo "$skipped"
  if [ "$status" -eq 0 ]; then
    if skips_allowed; then
      status=$NUVRA_SKIP_EXIT
    else
      echo "FAIL: tests skipped (NUVRA_ALLOW_SKIP=1 turns this into a skip)"
      status=1
    fi
  fi
fi
exit "$status"
