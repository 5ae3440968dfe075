#!/bin/bash
# Builds everything and runs every test: the Linux program and tools, the
# Windows programs (cross-compiled, checked statically and run under Wine).
set -euo pipefail
cd "$(dirname "$0")"
JOBS=$(nproc)

scripts/install-deps.sh
scripts/check-core-headers.sh

echo "== formatting"
unformatted=$(git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run 2>&1 | grep -c warning || true)
if [ "$unformatted" != 0 ]; then
  git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run 2>&1 | head -20
  echo "clang-format: $unformatted places differ"
  exit 1
fi

echo "== Linux build"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUVRA_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/linux -j "$JOBS"

echo "== Release build with the default generator: no warning; installed"
scripts/check-release-build.sh build/release-check

echo "== AddressSanitizer build (version resources, package signatures)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUVRA_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
bash tests/pe_asan.sh build/asan
bash tests/signature_asan.sh build/asan

echo "== fuzzing: a few seconds per target (tests/fuzz/run.sh SECONDS for longer)"
tests/fuzz/run.sh 5

# Built every time, so that the Wine tests never run a program older than
# the sources.
echo "== Windows programs"
bash scripts/build-windows.sh

echo "== tests"
# The shipped program is 32-bit: where the kernel runs no 32-bit program, its
# Wine scenarios report themselves skipped. Said here, since ctest only
# counts them.
if ! bash -c 'source tests/shared/needs.sh && kernel_runs_32bit'; then
  echo "note: this machine's kernel runs no 32-bit program; the Wine scenarios of" \
    "build/win-i686/setup_nuvra_zip.exe are skipped (wine_* without _x86_64)"
fi
ctest --test-dir build/linux --output-on-failure -j "$JOBS"
