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
  g++ cmake ninja-build pkgconf libzip-dev zlib1g-dev libdeflate-dev libssl-dev libboost-dev libicu-dev libsodium-dev libgtest-dev googletest clang-format
  # the Release build's check in ./test.sh, cached between runs
  ccache
  # tests: independent zip tools, .lnk reader, file attributes, PE fixtures, locales for Wine
  zip unzip p7zip-full liblnk-utils e2fsprogs python3 file locales xxd
  # tests: a clock days ahead for the sweep of old package folders; the
  # system calls of a run, for the order of flushes and renames
  faketime strace
  # tests: a FAT volume, which has no hard links, for the undo of a run
  # (mounted by the kernel where it can, through FUSE otherwise)
  dosfstools fusefat
  # tests: an access list that lets another user write in a folder
  acl
  # fuzzing: clang with libFuzzer and the sanitizers' runtime
  clang libclang-rt-14-dev
  mingw-w64 libz-mingw-w64-dev dpkg-dev autoconf automake libtool
  # Authenticode signing of the Windows program, and its test certificate
  osslsigncode openssl
  # the Windows program under Wine, in a virtual X server
  wine64 xvfb xdotool imagemagick x11-utils fonts-liberation
  # the benchmark (bench/run.sh): peer extractors, timing, peak memory
  hyperfine libarchive-tools time gnuplot-nox
)
# The demo needs only the Linux build, zip, the PE maker and lnkinfo.
if [ "${1:-}" = "--demo" ]; then
  PACKAGES=(g++ cmake ninja-build pkgconf libzip-dev zlib1g-dev libdeflate-dev libssl-dev libboost-dev libicu-dev libsodium-dev zip mingw-w64 liblnk-utils)
elif [ $# -gt 0 ]; then
  PACKAGES=("$@")
fi

# The shipped program is 32-bit: where the kernel runs 32-bit code, Debian's
# 32-bit Wine runs it. Elsewhere nothing 32-bit runs at all, and its Wine
# scenarios report themselves skipped (tests/wine/lib.sh).
kernel_runs_32bit() {
  [ "$(uname -m)" = x86_64 ] || return 1
  if [ -r /proc/config.gz ]; then
    # Not grep -q: zcat would die of a closed pipe, and pipefail would say no.
    zcat /proc/config.gz | grep '^CONFIG_IA32_EMULATION=y' >/dev/null || return 1
  elif [ -r "/boot/config-$(uname -r)" ]; then
    grep -q '^CONFIG_IA32_EMULATION=y' "/boot/config-$(uname -r)" || return 1
  fi
  # Switched off at boot?
  ! grep -qw 'ia32_emulation=\(0\|off\|false\|n\)' /proc/cmdline 2>/dev/null
}
if [ $# -eq 0 ] && kernel_runs_32bit; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-deps: adding the i386 architecture"
    dpkg --add-architecture i386
    # The package lists must know the new architecture, even when every
    # other package is installed already.
    apt-get -o DPkg::Lock::Timeout=600 update -qq
  fi
  PACKAGES+=(wine32:i386)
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
