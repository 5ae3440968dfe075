#!/bin/bash
# The signed-manifest reader and the package verification under
# AddressSanitizer and UBSan: hostile manifests, random signed bodies and
# extracted folders that do not match.
#   tests/signature_asan.sh BUILD_DIR    (a tree configured with the sanitizers)
set -euo pipefail
BUILD=$(cd "$1" && pwd)
cmake --build "$BUILD" --target nuvra_tests
"$BUILD/tests/nuvra_tests" --gtest_filter='Sha256.*:PublicKeySetting.*:SignedManifest.*:VerifyFolder.*'
