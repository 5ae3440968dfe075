#!/bin/bash
# Fuzzes every reader of outside input with libFuzzer under AddressSanitizer
# and UBSan: first the kept inputs of past crashes, then SECONDS of new inputs
# per target, starting from the seed corpus in tests/fuzz/corpus. Prints each
# target's name, its executions and any crash; exits 1 when one crashed.
#   tests/fuzz/run.sh SECONDS [TARGET...]
# The build goes to build/fuzz; each campaign's corpus and findings to
# build/fuzz/campaign/TARGET (the seed corpus in the repository is never
# written).
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
SECONDS_PER_TARGET=${1:?usage: tests/fuzz/run.sh SECONDS [TARGET...]}
shift
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(pe_version update_list shortcut_list package_name settings archive manifest zip_directory installed_files)
BUILD=$ROOT/build/fuzz
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNUVRA_BUILD_TESTS=OFF -DNUVRA_FUZZ=ON \
    -DCMAKE_C_FLAGS="$SAN -fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="$SAN -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="$SAN" >/dev/null || exit 1
fi
if ! cmake --build "$BUILD" -j 2 --target "${TARGETS[@]/%/_fuzz}" >"$BUILD/build.log" 2>&1; then
  tail -n 30 "$BUILD/build.log"
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${TARGETS[@]}"; do
  exe=$BUILD/tests/fuzz/${target}_fuzz
  work=$BUILD/campaign/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings" "$work/scratch"
  export NUVRA_FUZZ_SCRATCH=$work/scratch
  regressions=$ROOT/tests/fuzz/regressions/$target
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$exe" "$regressions"/* >"$work/regressions.log" 2>&1; then
      echo "$target: a kept crash input fails again"
      tail -n 30 "$work/regressions.log"
      status=1
      continue
    fi
  fi
  "$exe" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$work/findings/" -print_final_stats=1 \
    "$work/corpus" "$ROOT/tests/fuzz/corpus/$target" >"$work/fuzz.log" 2>&1
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -n 1)
  findings=$(ls "$work/findings")
  if [ -n "$findings" ]; then
    echo "$target: ${runs:-?} executions, CRASH: $(echo $findings)"
    grep -m 3 -E 'ERROR|runtime error|SUMMARY' "$work/fuzz.log"
    status=1
  else
    echo "$target: ${runs:-?} executions, no crash"
  fi
done
exit $status
