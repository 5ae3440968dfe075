#!/bin/bash
# Builds the static libraries the Windows programs link against:
# libzip (Debian's source package, the version the Linux build links) with
# the Windows crypto backend, for i686 and x86_64 mingw-w64, against Debian's
# mingw zlib.
#
#   scripts/build-mingw-deps.sh OUTDIR
#
# Leaves OUTDIR/<triplet>/{include,lib,lib/pkgconfig} for each triplet.
# Does nothing for a triplet whose library is already there.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
OUTDIR=$(cd "$1" && pwd)
TRIPLETS=(i686-w64-mingw32 x86_64-w64-mingw32)
SOURCE_PACKAGE=libzip
HERE=$(cd "$(dirname "$0")/.." && pwd)

log() { echo "build-mingw-deps: $*" >&2; }

all_built() {
  local t
  for t in "${TRIPLETS[@]}"; do
    [ -f "$OUTDIR/$t/lib/libzip.a" ] && [ -f "$OUTDIR/$t/lib/pkgconfig/libzip.pc" ] || return 1
  done
  return 0
}

if all_built; then
  log "libzip already built in $OUTDIR"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive

# --- Packages ----------------------------------------------------------------
"$HERE/scripts/install-deps.sh" mingw-w64 g++-mingw-w64 libz-mingw-w64-dev dpkg-dev cmake make pkgconf >&2

# --- Source package ----------------------------------------------------------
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
shopt -s nullglob
dscs=("$SRC_CACHE"/"${SOURCE_PACKAGE}"_*.dsc)
shopt -u nullglob
if [ ${#dscs[@]} -eq 0 ]; then
  if enable_deb_src; then
    apt-get update >&2
  fi
  # The version the Linux build links: the installed libzip-dev's source.
  version=$(dpkg-query -W -f='${source:Version}' libzip-dev 2>/dev/null || true)
  spec=$SOURCE_PACKAGE
  [ -n "$version" ] && spec="$SOURCE_PACKAGE=$version"
  log "downloading source $spec"
  if ! (cd "$SRC_CACHE" && apt-get source --download-only "$spec" >&2); then
    # Not yet refreshed since deb-src was added by someone else.
    apt-get update >&2
    (cd "$SRC_CACHE" && apt-get source --download-only "$spec" >&2)
  fi
  dscs=("$SRC_CACHE"/"${SOURCE_PACKAGE}"_*.dsc)
fi
DSC=${dscs[0]}
upstream=$(basename "$DSC" .dsc)
upstream=${upstream#"${SOURCE_PACKAGE}"_}
upstream=${upstream%-*}
SRC_DIR="$SRC_CACHE/$SOURCE_PACKAGE-$upstream"
if [ ! -f "$SRC_DIR/CMakeLists.txt" ]; then
  rm -rf "$SRC_DIR"
  log "unpacking $(basename "$DSC")"
  (cd "$SRC_CACHE" && dpkg-source --no-check -x "$(basename "$DSC")" "$SRC_DIR" >&2)
fi

# --- Build -------------------------------------------------------------------
for t in "${TRIPLETS[@]}"; do
  prefix="$OUTDIR/$t"
  if [ -f "$prefix/lib/libzip.a" ] && [ -f "$prefix/lib/pkgconfig/libzip.pc" ]; then
    log "$t: already built"
    continue
  fi
  case $t in
    i686-*) toolchain="$HERE/cmake/mingw-i686.cmake" ;;
    x86_64-*) toolchain="$HERE/cmake/mingw-x86_64.cmake" ;;
  esac
  build="$OUTDIR/build-$t"
  rm -rf "$build"
  log "$t: building libzip $upstream (log: $build.log)"
  {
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
      cmake --build "$build" -j "$(nproc)" &&
      cmake --install "$build"
  } >"$build.log" 2>&1 || { tail -40 "$build.log" >&2; exit 1; }
  rm -rf "$build" "$build.log"
done

all_built
log "done: $OUTDIR"
