#!/bin/sh
# Builds the Windows programs that the version resource tests read: a tiny
# program linked by mingw-w64 with the resources of one case each, written by
# windres or, where windres cannot express a layout, as raw version bytes.
# Also builds verquery.exe, which prints what the platform's own version
# library answers, for the cross-check under Wine.
# Usage: make_pe_fixtures.sh OUTDIR
set -eu

[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'int main(void) { return 0; }\n' >"$work/main.c"

# program NAME ARCH [RC]: the program NAME.exe for ARCH (x86_64 or i686),
# with the resources that the text RC describes.
program() {
  objects="$work/$1.o"
  "$2-w64-mingw32-gcc" -c -o "$work/$1.o" "$work/main.c"
  if [ $# -ge 3 ]; then
    printf '%s\n' "$3" >"$work/$1.rc"
    "$2-w64-mingw32-windres" "$work/$1.rc" -O coff -o "$work/$1.res.o"
    objects="$objects $work/$1.res.o"
  fi
  # shellcheck disable=SC2086  # two object files
  "$2-w64-mingw32-gcc" -s -o "$out/$1.exe" $objects
}

# table KEY NAME VALUE...: one string table of a VERSIONINFO.
table() {
  printf '    BLOCK "%s"\n    BEGIN\n' "$1"
  shift
  while [ $# -ge 2 ]; do
    printf '      VALUE "%s", "%s"\n' "$1" "$2"
    shift 2
  done
  printf '    END\n'
}

# versioninfo TRANSLATION TABLES: a VERSIONINFO resource with ID 1. TRANSLATION
# is the value list of "Translation" ("" for an empty list, "none" for no
# VarFileInfo); TABLES are string tables made by table.
versioninfo() {
  printf '#pragma code_page(65001)\n1 VERSIONINFO\nFILEVERSION 1,2,3,4\nPRODUCTVERSION 1,2,3,4\n'
  printf 'BEGIN\n  BLOCK "StringFileInfo"\n  BEGIN\n%s\n  END\n' "$2"
  if [ "$1" != none ]; then
    printf '  BLOCK "VarFileInfo"\n  BEGIN\n    VALUE "Translation"%s\n  END\n' "${1:+, $1}"
  fi
  printf 'END\n'
}

# Raw version blocks, node by node. Every node starts 32-bit aligned; its
# header is wLength, wValueLength, wType, then the UTF-16 key and its NUL.
bytes() {
  for byte; do printf '%b' "\\0$(printf %03o "$byte")"; done
}
words() {
  for w; do bytes $((w & 255)) $((w >> 8 & 255)); done
}
wtext() {
  printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE
  words 0
}
pad4() {
  while [ $(($(wc -c <"$1") % 4)) -ne 0 ]; do printf '\000' >>"$1"; done
}
# node OUT KEY TYPE VALUE_LENGTH VALUE_FILE CHILD_FILE...
node() {
  n_out=$1 n_key=$2 n_type=$3 n_vlen=$4 n_value=$5
  shift 5
  words 0 0 0 >"$n_out.body"
  wtext "$n_key" >>"$n_out.body"
  pad4 "$n_out.body"
  cat "$n_value" >>"$n_out.body"
  for child; do
    pad4 "$n_out.body"
    cat "$child" >>"$n_out.body"
  done
  { words "$(wc -c <"$n_out.body")" "$n_vlen" "$n_type"; tail -c +7 "$n_out.body"; } >"$n_out"
}
# raw_block OUT KEY PRODUCT_VERSION VALUE_LENGTH BYTE...: a block with one
# string table KEY holding ProductVersion, and a translation list of the bytes
# given. VALUE_LENGTH is the ProductVersion node's wValueLength ("-": in WORDs,
# as it should be).
raw_block() {
  b=$work/raw
  block=$1
  wtext "$3" >"$b.pv.value"
  vlen=$4
  [ "$vlen" != - ] || vlen=$(($(wc -c <"$b.pv.value") / 2))
  node "$b.pv" ProductVersion 1 "$vlen" "$b.pv.value"
  : >"$b.empty"
  node "$b.table" "$2" 1 0 "$b.empty" "$b.pv"
  node "$b.sfi" StringFileInfo 1 0 "$b.empty" "$b.table"
  shift 4
  bytes "$@" >"$b.tr.value"
  node "$b.tr" Translation 0 "$(wc -c <"$b.tr.value")" "$b.tr.value"
  node "$b.vfi" VarFileInfo 1 0 "$b.empty" "$b.tr"
  { words 0x04BD 0xFEEF 0 1; head -c 44 /dev/zero; } >"$b.fixed"
  node "$block" VS_VERSION_INFO 0 52 "$b.fixed" "$b.sfi" "$b.vfi"
}

std=$(table 040904B0 CompanyName Nuvra FileVersion 1.2.3.4 ProductVersion 1.2.3.4)

# Ordinary files, 64-bit and 32-bit; plain64 also has resources of other
# types, named and numbered, before the version resource.
program plain64 x86_64 "$(versioninfo '0x409, 1200' "$std")
MYDATA CUSTOM { \"abc\" }
7 RCDATA { \"xyz\" }"
program plain32 i686 "$(versioninfo '0x410, 0x4E4' \
  "$(table 041004E4 ProductVersion 10.0.2.15)")"
program lowercase_key x86_64 "$(versioninfo '0x409, 1200' "$(table 040904b0 ProductVersion 2.5.0)")"
program unicode x86_64 "$(versioninfo '0x409, 1200' "$(table 040904B0 ProductVersion '1.2.3 β😀')")"
program commas x86_64 "$(versioninfo '0x409, 1200' "$(table 040904B0 ProductVersion '1, 0, 0, 1')")"
program empty_value x86_64 "$(versioninfo '0x409, 1200' "$(table 040904B0 ProductVersion '')")"
program long_value x86_64 "$(versioninfo '0x409, 1200' \
  "$(table 040904B0 ProductVersion "1.2.3.4$(printf 'x%.0s' $(seq 300))")")"
# ProductVersion only under the second translation.
program second_translation x86_64 "$(versioninfo '0x410, 0x4E4, 0x409, 1200' \
  "$(table 041004E4 FileVersion 8.0.0.0)
$(table 040904B0 ProductVersion 9.9.9.9)")"
# The table of the first translation comes second.
program table_order x86_64 "$(versioninfo '0x409, 1200' \
  "$(table 041004E4 ProductVersion 7.7.7.7)
$(table 040904B0 ProductVersion 3.1.4)")"
program codepage_fde9 i686 "$(versioninfo '0x409, 65001' "$(table 0409FDE9 ProductVersion 4.0.0.1)")"
program empty_translation x86_64 "$(versioninfo '' "$(table 00000000 ProductVersion 3.0.0)")"
program no_translation x86_64 "$(versioninfo none "$std")"
# Two languages of the version resource: English (US) wins unless the user's
# UI language is the other one.
program two_languages x86_64 "LANGUAGE 9, 1
$(versioninfo '0x409, 1200' "$(table 040904B0 ProductVersion 6.0.0.2)")
LANGUAGE 0x10, 1
$(versioninfo '0x410, 1200' "$(table 041004B0 ProductVersion 6.0.0.1)")"
# More languages: the loader takes language-neutral, then the user's UI
# language, then English (US), then the first.
program german_english x86_64 "LANGUAGE 7, 1
$(versioninfo '0x407, 1200' "$(table 040704B0 ProductVersion 7.0.0.7)")
LANGUAGE 9, 1
$(versioninfo '0x409, 1200' "$(table 040904B0 ProductVersion 9.0.0.9)")"
program three_languages x86_64 "LANGUAGE 7, 1
$(versioninfo '0x407, 1200' "$(table 040704B0 ProductVersion 7.0.0.7)")
LANGUAGE 0xC, 1
$(versioninfo '0x40C, 1200' "$(table 040C04B0 ProductVersion 8.0.0.8)")
LANGUAGE 0x10, 1
$(versioninfo '0x410, 1200' "$(table 041004B0 ProductVersion 1.0.0.10)")"
program neutral_among_three x86_64 "LANGUAGE 9, 1
$(versioninfo '0x409, 1200' "$(table 040904B0 ProductVersion 9.0.0.9)")
LANGUAGE 0x10, 1
$(versioninfo '0x410, 1200' "$(table 041004B0 ProductVersion 1.0.0.10)")
LANGUAGE 0, 0
$(versioninfo '0, 1200' "$(table 000004B0 ProductVersion 5.0.0.5)")"
# The version library only looks for the version resource with ID 1.
program version_id2 x86_64 "$(versioninfo '0x409, 1200' "$std" | sed 's/^1 VERSIONINFO/2 VERSIONINFO/')"
program rcdata_only x86_64 '1 RCDATA { "abc" }'
program no_resources x86_64

# Translation lists shorter than one entry, and a text value whose length
# counts bytes instead of WORDs.
raw_block "$work/short2.bin" 04090000 2.0.1 - 0x09 0x04
program short_translation2 x86_64 "1 16 \"$work/short2.bin\""
raw_block "$work/short3.bin" 040900E4 2.0.2 - 0x09 0x04 0xE4
program short_translation3 x86_64 "1 16 \"$work/short3.bin\""
raw_block "$work/bytes.bin" 040904B0 5.4.3.2 16 0x09 0x04 0xB0 0x04
program byte_length x86_64 "1 16 \"$work/bytes.bin\""

printf 'not a program\n' >"$out/not_pe.exe"
mkdir -p "$out/folder.exe"

x86_64-w64-mingw32-gcc -municode -O2 -o "$out/verquery.exe" "$here/verquery.c" -lversion

# Locales for Wine's user languages (LOCPATH), whether or not the host has them.
mkdir -p "$out/locales"
for locale in it_IT de_DE fr_FR; do
  localedef -i "$locale" -f UTF-8 "$out/locales/$locale.UTF-8"
done
