#!/bin/bash
# Writes a delay-load import library for a system DLL from the toolchain's
# ordinary import library: the DLL is then loaded on first use, through the
# DLL search path the program has set, instead of by the loader at start-up,
# which would look in the program's own folder first.
#
#   make_delay_import.sh TRIPLET DLL IMPORT_LIBRARY OUTPUT
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 TRIPLET DLL IMPORT_LIBRARY OUTPUT" >&2; exit 2; }
triplet=$1 dll=$2 import=$3 out=$4
def="$out.def"
case $triplet in
  i686-*) machine=i386 prefix=_ kill_at=(-k) ;;
  x86_64-*) machine=i386:x86-64 prefix='' kill_at=() ;;
  *) echo "unknown triplet $triplet" >&2; exit 2 ;;
esac
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  "$triplet-nm" "$import" | sed -n "s/^[0-9a-f]* T $prefix\\([A-Za-z_][A-Za-z0-9_@]*\\)\$/\\1/p" | sort -u
} >"$def"
grep -q '^[A-Za-z]' <(tail -n +3 "$def") || { echo "no exports found in $import" >&2; exit 1; }
rm -f "$out"
"$triplet-dlltool" -m "$machine" "${kill_at[@]}" -d "$def" -D "$dll" -y "$out"
