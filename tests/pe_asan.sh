#!/bin/bash
# The version-resource reader under AddressSanitizer and UBSan: the PE
# fixtures, their truncated and damaged copies, and hostile headers.
#   tests/pe_asan.sh BUILD_DIR    (a tree configured with the sanitizers)
set -euo pipefail
BUILD=$(cd "$1" && pwd)
cmake --build "$BUILD" --target pe_version_test
NUVRA_PE_FIXTURES="$BUILD/tests/pe_fixtures" "$BUILD/tests/pe_version_test"
