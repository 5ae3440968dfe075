#!/bin/bash
# Runs the Windows adapters' tests (win32_adapter_tests.exe) under Wine, in a
# fresh prefix with a virtual X server.
#
#   tests/wine/adapters.sh WIN32_ADAPTER_TESTS_EXE
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"
[ $# -eq 1 ] || { echo "usage: $0 WIN32_ADAPTER_TESTS_EXE" >&2; exit 2; }
TESTS=$(realpath "$1")

wine_up || { echo "Wine did not start"; wine_down; exit 1; }
"$WINE" "$TESTS" 2>&1 | tr -d '\r'
status=${PIPESTATUS[0]}
wine_down
exit "$status"
