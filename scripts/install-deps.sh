#!/bin/bash
# Installs, from Debian's packages, what building and testing the project
# needs. Run as root; installs only what is missing.
#   scripts/install-deps.sh          everything ./test.sh needs
#   scripts/install-deps.sh --demo   what ./demo.sh needs
#   scripts/install-deps.sh PKG...   the packages named
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # Linux build
  g++ cmake ninja-build pkgconf libzip-dev zlib1g-dev libssl-dev libboost-dev libicu-dev libsodium-dev libgtest-dev googletest clang-format
  # tests: independent zip tools, .lnk reader, file attributes, PE fixtures, locales for Wine
  zip unzip p7zip-full liblnk-utils e2fsprogs python3 file locales xxd
  # tests: a clock days ahead for the sweep of old package folders; the
  # system calls of a run, for the order of flushes and renames
  faketime strace
  # tests: a FAT volume, which has no hard links, for the undo of a run
  # (mounted by the kernel where it can, through FUSE otherwise)
  dosfstools fusefat
  # fuzzing: clang with libFuzzer and the sanitizers' runtime
  clang libclang-rt-14-dev
  mingw-w64 libz-mingw-w64-dev dpkg-dev autoconf automake libtool
  # Authenticode signing of the Windows program, and its test certificate
  osslsigncode openssl
  # the Windows program under Wine, in a virtual X server
  wine64 xvfb xdotool imagemagick x11-utils fonts-liberation
  # the benchmark (bench/run.sh): peer extractors, timing, peak memory
  hyperfine libarchive-tools time
)
# The demo needs only the Linux build, zip, the PE maker and lnkinfo.
if [ "${1:-}" = "--demo" ]; then
  PACKAGES=(g++ cmake ninja-build pkgconf libzip-dev zlib1g-dev libssl-dev libboost-dev libicu-dev libsodium-dev zip mingw-w64 liblnk-utils)
elif [ $# -gt 0 ]; then
  PACKAGES=("$@")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  # Another install may hold the package lock for a while: wait for it.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
