#!/bin/bash
# Builds the static libraries the Windows programs link against, from
# Debian's source packages (the versions the Linux build links), for i686 and
# x86_64 mingw-w64:
#   libzip, with the Windows crypto backend, against Debian's mingw zlib;
#   libsodium (package signatures);
#   libdeflate (inflating whole entries, the CRC-32 of extraction).
#
#   scripts/build-mingw-deps.sh OUTDIR
#
# Leaves OUTDIR/<triplet>/{include,lib,lib/pkgconfig} for each triplet.
# Each library is checked on its own: one already there is left alone, so a
# folder holding only libzip gets libsodium and libdeflate added.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
OUTDIR=$(cd "$1" && pwd)
TRIPLETS=(i686-w64-mingw32 x86_64-w64-mingw32)
LIBRARIES=(libzip libsodium libdeflate)
HERE=$(cd "$(dirname "$0")/.." && pwd)
JOBS=$(nproc)

log() { echo "build-mingw-deps: $*" >&2; }

# built LIBRARY TRIPLET: the static library and its pkg-config file are there.
built() {
  [ -f "$OUTDIR/$2/lib/$1.a" ] && [ -f "$OUTDIR/$2/lib/pkgconfig/$1.pc" ]
}
# all_built LIBRARY...
all_built() {
  local l t
  for l in "$@"; do
    for t in "${TRIPLETS[@]}"; do built "$l" "$t" || return 1; done
  done
}

if all_built "${LIBRARIES[@]}"; then
  log "${LIBRARIES[*]} already built in $OUTDIR"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive

# --- Packages ----------------------------------------------------------------
"$HERE/scripts/install-deps.sh" mingw-w64 g++-mingw-w64 libz-mingw-w64-dev dpkg-dev cmake make \
  pkgconf libzip-dev libsodium-dev libdeflate-dev autoconf automake libtool >&2

# --- Source packages ---------------------------------------------------------
# apt-get source needs deb-src entries. Add them to the machine's own sources
# (the same archives it installs binaries from) rather than naming one here.
enable_deb_src() {
  local changed=0 f
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    if grep -Eq '^Types:.*\bdeb\b' "$f" && grep -E '^Types:' "$f" | grep -vq 'deb-src'; then
      sed -i -E '/^Types:/{/deb-src/!s/$/ deb-src/}' "$f"
      log "added deb-src to $f"
      changed=1
    fi
  done
  shopt -u nullglob
  # One-line format: a deb-src line for every deb line that has none yet.
  f=/etc/apt/sources.list
  if [ -f "$f" ] && grep -Eq '^[[:space:]]*deb[[:space:]]' "$f"; then
    local line src added=0
    while IFS= read -r line; do
      src="deb-src${line#*deb}"
      if ! grep -Fxq "$src" "$f"; then
        echo "$src" >>"$f"
        added=1
      fi
    done < <(grep -E '^[[:space:]]*deb[[:space:]]' "$f" | sed -E 's/^[[:space:]]+//')
    if [ $added -eq 1 ]; then
      log "added deb-src lines to $f"
      changed=1
    fi
  fi
  return $((1 - changed))
}

SRC_CACHE="$OUTDIR/src"
mkdir -p "$SRC_CACHE"

# unpack_source PACKAGE DEV_PACKAGE: downloads (once) the source of the
# version DEV_PACKAGE has installed, unpacks it and sets SRC_DIR and UPSTREAM.
unpack_source() {
  local package=$1 dev=$2 dscs version spec dsc
  shopt -s nullglob
  dscs=("$SRC_CACHE"/"${package}"_*.dsc)
  shopt -u nullglob
  if [ ${#dscs[@]} -eq 0 ]; then
    if enable_deb_src; then
      apt-get update >&2
    fi
    version=$(dpkg-query -W -f='${source:Version}' "$dev" 2>/dev/null || true)
    spec=$package
    [ -n "$version" ] && spec="$package=$version"
    log "downloading source $spec"
    if ! (cd "$SRC_CACHE" && apt-get source --download-only "$spec" >&2); then
      # Not yet refreshed since deb-src was added by someone else.
      apt-get update >&2
      (cd "$SRC_CACHE" && apt-get source --download-only "$spec" >&2)
    fi
    dscs=("$SRC_CACHE"/"${package}"_*.dsc)
  fi
  dsc=${dscs[0]}
  UPSTREAM=$(basename "$dsc" .dsc)
  UPSTREAM=${UPSTREAM#"${package}"_}
  UPSTREAM=${UPSTREAM%-*}
  SRC_DIR="$SRC_CACHE/$package-$UPSTREAM"
  if [ ! -f "$SRC_DIR/.unpacked" ]; then
    rm -rf "$SRC_DIR"
    log "unpacking $(basename "$dsc")"
    (cd "$SRC_CACHE" && dpkg-source --no-check -x "$(basename "$dsc")" "$SRC_DIR" >&2)
    touch "$SRC_DIR/.unpacked"
  fi
}

# --- Builds ------------------------------------------------------------------
build_libzip() {  # TRIPLET PREFIX BUILD_DIR
  local t=$1 prefix=$2 build=$3 toolchain
  case $t in
    i686-*) toolchain="$HERE/cmake/mingw-i686.cmake" ;;
    x86_64-*) toolchain="$HERE/cmake/mingw-x86_64.cmake" ;;
  esac
  cmake -S "$SRC_DIR" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON \
    -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF \
    -DENABLE_BZIP2=OFF \
    -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF \
    -DZLIB_INCLUDE_DIR="/usr/$t/include" \
    -DZLIB_LIBRARY="/usr/$t/lib/libz.a" &&
    cmake --build "$build" -j "$JOBS" &&
    cmake --install "$build"
}

# libsodium builds out of tree with the configure script that autoreconf
# makes from its source, as Debian's own build does. No stack protector: it
# would need libssp, a DLL the program does not ship.
build_libsodium() {  # TRIPLET PREFIX BUILD_DIR
  local t=$1 prefix=$2 build=$3
  if [ ! -x "$SRC_DIR/configure" ]; then
    (cd "$SRC_DIR" && autoreconf -fi) || return 1
  fi
  mkdir -p "$build"
  (cd "$build" &&
    "$SRC_DIR/configure" --host="$t" --prefix="$prefix" --disable-shared --enable-static \
      --disable-ssp --disable-dependency-tracking CFLAGS="-O2" &&
    make -j "$JOBS" &&
    make install)
}

# libdeflate builds with its own Makefile, in a copy of its source (it builds
# in place). Only the static library is made: for mingw the Makefile names it
# libdeflatestatic.lib, installed here as libdeflate.a, with the pkg-config
# file its install target would write.
build_libdeflate() {  # TRIPLET PREFIX BUILD_DIR
  local t=$1 prefix=$2 build=$3
  cp -a "$SRC_DIR" "$build" &&
    make -C "$build" -j "$JOBS" CC="$t-gcc" AR="$t-ar" CFLAGS="-O2" libdeflatestatic.lib &&
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" &&
    install -m644 "$build/libdeflate.h" "$prefix/include/" &&
    install -m644 "$build/libdeflatestatic.lib" "$prefix/lib/libdeflate.a" &&
    sed -e "s|@PREFIX@|$prefix|" -e "s|@LIBDIR@|$prefix/lib|" -e "s|@INCDIR@|$prefix/include|" \
      -e "s|@VERSION@|$UPSTREAM|" "$SRC_DIR/libdeflate.pc.in" >"$prefix/lib/pkgconfig/libdeflate.pc"
}

for library in "${LIBRARIES[@]}"; do
  if all_built "$library"; then
    log "$library already built"
    continue
  fi
  case $library in
    libzip) unpack_source libzip libzip-dev ;;
    libsodium) unpack_source libsodium libsodium-dev ;;
    libdeflate) unpack_source libdeflate libdeflate-dev ;;
  esac
  for t in "${TRIPLETS[@]}"; do
    prefix="$OUTDIR/$t"
    if built "$library" "$t"; then
      log "$t: $library already built"
      continue
    fi
    build="$OUTDIR/build-$library-$t"
    rm -rf "$build"
    log "$t: building $library $UPSTREAM (log: $build.log)"
    "build_$library" "$t" "$prefix" "$build" >"$build.log" 2>&1 || {
      tail -40 "$build.log" >&2
      exit 1
    }
    rm -rf "$build" "$build.log"
  done
done

all_built "${LIBRARIES[@]}"
log "done: $OUTDIR"
