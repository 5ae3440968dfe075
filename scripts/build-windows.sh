#!/bin/bash
# Cross-compiles the Windows programs with mingw-w64 and checks them statically:
#   BUILD_ROOT/win-i686/setup_nuvra_zip.exe    the program that ships (PE32)
#   BUILD_ROOT/win-x86_64/setup_nuvra_zip.exe  its 64-bit twin (PE32+)
# Each with its adapter tests (win32_adapter_tests.exe) and the inspector of
# the Wine scenarios (nuvra_wine_inspect.exe): both run under Wine.
#
#   scripts/build-windows.sh [BUILD_ROOT]     (default: build)
#
# The static libzip both link is built first (scripts/build-mingw-deps.sh)
# into BUILD_ROOT/mingw-deps, or NUVRA_MINGW_DEPS when that is set.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_ROOT=${1:-build}
mkdir -p "$BUILD_ROOT"
BUILD_ROOT=$(cd "$BUILD_ROOT" && pwd)
DEPS=${NUVRA_MINGW_DEPS:-$BUILD_ROOT/mingw-deps}
JOBS=$(nproc)

scripts/build-mingw-deps.sh "$DEPS"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

for arch in i686 x86_64; do
  out="$BUILD_ROOT/win-$arch"
  echo "== Windows $arch"
  if [ -f "$out/CMakeCache.txt" ] && ! grep -q "CMAKE_GENERATOR:INTERNAL=${generator[1]:-Unix Makefiles}\$" "$out/CMakeCache.txt"; then
    rm -rf "$out"
  fi
  cmake -S "$ROOT" -B "$out" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" \
    -DNUVRA_MINGW_DEPS="$DEPS" \
    -DCMAKE_BUILD_TYPE=Release \
    -DNUVRA_WARNINGS_AS_ERRORS=ON \
    -DNUVRA_BUILD_TESTS=ON >/dev/null
  cmake --build "$out" -j "$JOBS"
  cmake --build "$out" -j "$JOBS" --target win32_adapter_tests nuvra_wine_inspect
done

bash tests/wine/static_checks.sh "$BUILD_ROOT/win-i686/setup_nuvra_zip.exe" i686
bash tests/wine/static_checks.sh "$BUILD_ROOT/win-x86_64/setup_nuvra_zip.exe" x86_64
echo "Windows programs: $BUILD_ROOT/win-i686/setup_nuvra_zip.exe (ships)," \
  "$BUILD_ROOT/win-x86_64/setup_nuvra_zip.exe (its 64-bit twin)"
