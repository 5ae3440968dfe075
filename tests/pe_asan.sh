#!/bin/bash
# The version-resource reader under AddressSanitizer and UBSan: the PE
# fixtures, their truncated and damaged copies, and hostile headers.
set -euo pipefail
cmake --build "$1" --target pe_version_test
NUVRA_PE_FIXTURES="$1/tests/pe_fixtures" "$1/tests/pe_version_test"
