#!/bin/bash
# Builds the program and nuvra_pack as a user would (Release, the default
# generator, warnings not made errors), fails when the compiler prints any
# warning, then installs them into a scratch prefix and starts both from
# there.
#   scripts/check-release-build.sh BUILD_DIR
# Goes through ccache when it is installed, so that a second run takes
# seconds; --clean-first recompiles every file, so that each warning is
# printed again (ccache repeats a cached compiler's messages).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:?usage: scripts/check-release-build.sh BUILD_DIR}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DNUVRA_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
log=$BUILD/build.log
cmake --build "$BUILD" --clean-first -j "$(nproc)" >"$log" 2>&1 || { cat "$log"; exit 1; }
if grep -E -i 'warning[:\[]' "$log" >/dev/null; then
  grep -E -i -B 3 -A 6 'warning[:\[]' "$log" | head -60
  echo "check-release-build: the Release build printed $(grep -E -i -c 'warning[:\[]' "$log") warning line(s)"
  exit 1
fi

prefix=$BUILD/installed
rm -rf "$prefix"
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
for program in setup_nuvra_zip nuvra_pack; do
  [ -x "$prefix/bin/$program" ] || { echo "check-release-build: no $prefix/bin/$program"; exit 1; }
done
# Started from their installed place, with a home of their own: the tool
# names its version, the program answers "/?".
home=$BUILD/home
rm -rf "$home" && mkdir -p "$home"
version=$(HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_DATA_HOME=$home/share \
  "$prefix/bin/nuvra_pack" --version)
project_version=$(sed -n 's/^project(setup_nuvra_zip VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
case $version in
  *"$project_version"*) ;;
  *) echo "check-release-build: nuvra_pack --version said \"$version\", not $project_version"; exit 1 ;;
esac
HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_DATA_HOME=$home/share \
  TMPDIR=$home "$prefix/bin/setup_nuvra_zip" '/?' >"$home/help.txt" ||
  { cat "$home/help.txt"; echo "check-release-build: the installed setup_nuvra_zip /? failed"; exit 1; }
grep -F "$project_version" "$home/help.txt" >/dev/null ||
  { cat "$home/help.txt"; echo "check-release-build: /? does not name version $project_version"; exit 1; }
echo "check-release-build: no warning; installed $prefix/bin/setup_nuvra_zip and nuvra_pack ($version)"
