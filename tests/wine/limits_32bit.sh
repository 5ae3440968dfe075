#!/bin/bash
# The program that ships is a 32-bit program: 2 GB of address space, 32-bit
# size_t and long, and the WoW64 view of a 64-bit Windows. Under Wine's
# 32-bit loader it installs
#   - a package of more than 4 GiB (Zip64) with an entry of more than 2 GiB,
#     made sparse so that it takes a few KiB of disk;
#   - an executable over an installed one whose version resource lies past
#     2 GiB into the file;
#   - a package of 10,000 entries, with its peak memory well under 2 GB;
#   - a destination under C:\Windows\System32, which it sees as SysWOW64;
# and reads its settings from HKEY_CURRENT_USER\Software, which WoW64 shares
# between 32-bit and 64-bit programs.
#
#   tests/wine/limits_32bit.sh SETUP_EXE INSPECT_EXE NUVRA_PACK [SCREENSHOT_DIR]
# SETUP_EXE is the i686 program.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

take_arguments --pack "$@"
require_commands python3 /usr/bin/time
if [ "$(pe_machine "$EXE")" != i386 ]; then
  echo "FAIL: $EXE is no 32-bit program: these are the limits of the 32-bit one"
  exit 1
fi

NAME=Nuvra_upd_000012.nvup
PASS=$("$PACK" password "$NAME")
GIB=$((1024 * 1024 * 1024))

# new_data NAME: an empty data folder C:\NAME named by the setting, and a
# fresh program folder; sets DATA and APP.
new_data() {
  DATA=$(drive_c "$1")
  mkdir -p "$DATA" "$(drive_c logs)"
  set_setting archivio "C:\\$1\\archivio.mdb"
  make_program_folder "program $1"
}

# The package folders of the runs so far.
extraction_folders() { ls -d "$WINEPREFIX"/drive_c/users/*/Temp/rad*.tmp 2>/dev/null; }

# run_silently LOG: runs the program with /S, logging to C:\logs\LOG; sets
# CODE, and TEMP to the package folder the run left behind (none when it ended).
run_silently() {
  local before
  before=$(extraction_folders)
  start_program "$APP/setup_nuvra_zip.exe" /S "/LOG=C:\\logs\\$1"
  CODE=$(program_exit_code)
  TEMP=$(comm -13 <(echo "$before") <(extraction_folders) | head -n 1)
}

# The lines of a log, without their time stamps.
log_lines() { tr -d '\r' <"$(drive_c "logs/$1")" 2>/dev/null | cut -c21-; }

# zeros_then FILE SIZE TAIL: FILE holds SIZE bytes, zeros followed by TAIL.
zeros_then() {
  local file=$1 size=$2 tail=$3
  [ "$(stat -c %s "$file" 2>/dev/null)" = "$size" ] &&
    [ "$(tail -c "${#tail}" "$file")" = "$tail" ] &&
    cmp -s -n "$((size - ${#tail}))" "$file" /dev/zero
}

# A package of more than 4 GiB: an entry of 2.25 GiB, one of exactly 2 GiB
# (2^31 bytes, one more than a signed 32-bit number holds), then small
# entries whose data lies past 4 GiB into the archive, so that the central
# directory needs Zip64. The entries are stored, unencrypted and zeros but
# for the end of the large one, so that the archive is sparse.
scenario_package_past_4gib() {
  local big=$((2 * GIB + 256 * 1024 * 1024 + 3)) fill=$((2 * GIB)) tail="fine della voce grande"
  local package lines
  new_data grande
  printf 'grande.bin\r\nriempitivo.bin\r\ndopo.txt\r\n' >"$T/list.txt"
  echo "dopo i 4 GiB" >"$T/dopo.txt"
  package=$APP/$NAME
  python3 "$HERE/../make_sparse_zip.py" "$package" nuvraagglist.txt@"$T/list.txt" \
    "grande.bin=$big:$tail" "riempitivo.bin=$fill:" dopo.txt@"$T/dopo.txt"
  expect_true "past 4 GiB: the package holds more than 4 GiB" \
    test "$(stat -c %s "$package")" -gt $((4 * GIB))
  expect_true "past 4 GiB: and takes less than 1 MiB of disk ($(du -k "$package" | cut -f1) KiB)" \
    test "$(du -k "$package" | cut -f1)" -lt 1024
  expect_true "past 4 GiB: other tools read it" 7z l "$package" >/dev/null

  run_silently grande.log
  expect_eq "past 4 GiB: exit code" "$CODE" 0
  lines=$(log_lines grande.log)
  expect_eq "past 4 GiB: no failure in the log" "$(grep '^ERRORE' <<<"$lines")" ""
  expect_eq "past 4 GiB: the package's folder goes when the run is done" "$TEMP" ""
  expect_true "past 4 GiB: the 2.25 GiB file installed whole" \
    zeros_then "$DATA/grande.bin" "$big" "$tail"
  expect_eq "past 4 GiB: the 2 GiB file installed whole" \
    "$(stat -c %s "$DATA/riempitivo.bin" 2>&1)" "$fill"
  expect_eq "past 4 GiB: the file past 4 GiB installed" "$(cat "$DATA/dopo.txt" 2>&1)" "dopo i 4 GiB"
  expect_true "past 4 GiB: no half-written file left" test -z "$(find "$DATA" -name '~nvz*')"
  # Gigabytes that no later scenario needs.
  rm -rf "$DATA" "$package"
}

# move_resources_past_2gib IN OUT: OUT is the PE file IN with the raw data of
# its resource section moved 2 GiB further into the file (a hole before it),
# and zeros where it was.
move_resources_past_2gib() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
count = struct.unpack_from("<H", data, pe + 6)[0]
table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
for n in range(count):
    header = table + 40 * n
    if data[header:header + 8].rstrip(b"\0") == b".rsrc":
        size, raw = struct.unpack_from("<II", data, header + 16)
        block = bytes(data[raw:raw + size])
        data[raw:raw + size] = bytes(size)
        moved = 0x80000000 + raw
        struct.pack_into("<I", data, header + 20, moved)
        with open(sys.argv[2], "wb") as out:
            out.write(data)
            out.seek(moved)
            out.write(block)
        break
else:
    sys.exit("no resource section in " + sys.argv[1])
PY
}

# An installed executable whose version resource lies past 2 GiB into the
# file, read by the system's version library in the 32-bit program: read
# right (never a version from the wrong place), compared, replaced by the
# newer listed one, and the run goes on.
scenario_resource_past_2gib() {
  local installed content lines
  new_data risorse
  installed=$DATA/grosso.exe
  make_pe "$T/grosso-1.exe" 1.0.0.0
  move_resources_past_2gib "$T/grosso-1.exe" "$installed"
  expect_true "resource past 2 GiB: the installed file is over 2 GiB" \
    test "$(stat -c %s "$installed")" -gt $((2 * GIB))
  expect_eq "resource past 2 GiB: and carries version 1.0.0.0 there" \
    "$("$PACK" version "$installed" | tail -n 1)" 1.0.0.0
  content=$T/risorse
  mkdir -p "$content"
  make_pe "$content/grosso.exe" 2.0.0.0
  echo leggimi >"$content/leggimi.txt"
  printf 'grosso.exe,2.0.0.0\r\nleggimi.txt\r\n' >"$content/nuvraagglist.txt"
  (cd "$content" && zip -q -P "$PASS" "$APP/$NAME" ./*)

  run_silently risorse.log
  expect_eq "resource past 2 GiB: exit code" "$CODE" 0
  lines=$(log_lines risorse.log)
  expect_eq "resource past 2 GiB: read, compared and replaced (code 2)" \
    "$(grep '^eseguibile "grosso.exe"' <<<"$lines")" \
    'eseguibile "grosso.exe": installata 1.0.0.0 ("1.0.0.0"), elencata 2.0.0.0 ("2.0.0.0"), confronto 2: sostituito'
  expect_true "resource past 2 GiB: the listed executable installed" \
    cmp -s "$content/grosso.exe" "$installed"
  expect_eq "resource past 2 GiB: the run went on" "$(cat "$DATA/leggimi.txt" 2>&1)" leggimi
  rm -rf "$DATA"
}

# 10,000 small entries, every one listed: the peak memory of the run, Wine's
# own included, stays well under the 2 GB that a 32-bit program can address.
scenario_many_entries() {
  local content=$T/molti peak limit=$((512 * 1024)) installed
  new_data molti
  mkdir -p "$content"
  python3 - "$content" <<'PY'
import os, random, sys
rng = random.Random(22)
names = ["file%05d.dat" % i for i in range(10000)]
for name in names:
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(("%s %d\r\n" % (name, rng.randint(0, 10**9))).encode() * rng.randint(5, 100))
with open(os.path.join(sys.argv[1], "nuvraagglist.txt"), "wb") as f:
    f.write("".join(n + "\r\n" for n in names).encode())
PY
  (cd "$content" && zip -q -r -P "$PASS" "$APP/$NAME" .)
  (cd "$APP" && /usr/bin/time -f %M -o "$T/peak" "$WINE" "$APP/setup_nuvra_zip.exe" /S \
    '/LOG=C:\logs\molti.log' </dev/null >/dev/null 2>&1)
  expect_eq "10,000 entries: exit code" "$?" 0
  installed=$(find "$DATA" -name 'file*.dat' | wc -l)
  expect_eq "10,000 entries: every file installed" "$installed" 10000
  expect_true "10,000 entries: as packed" diff -r -x nuvraagglist.txt -x '*.mdb' "$content" "$DATA"
  peak=$(tail -n 1 "$T/peak")
  expect_true "10,000 entries: peak memory $((peak / 1024)) MiB, under $((limit / 1024)) MiB" \
    test "$peak" -lt "$limit"
  rm -rf "$DATA"
}

# A destination under C:\Windows\System32: a 32-bit program's System32 is
# SysWOW64, and the file lands there, as on 64-bit Windows.
scenario_system32_is_syswow64() {
  local content=$T/sistema lines
  new_data sistema
  mkdir -p "$content"
  echo "libreria a 32 bit" >"$content/nuvra32.dll"
  printf 'nuvra32.dll,,C:\\Windows\\System32\r\n' >"$content/nuvraagglist.txt"
  (cd "$content" && zip -q -P "$PASS" "$APP/$NAME" ./*)
  run_silently sistema.log
  expect_eq "System32: exit code" "$CODE" 0
  expect_eq "System32: the file lands in SysWOW64" \
    "$(cat "$WINEPREFIX/drive_c/windows/syswow64/nuvra32.dll" 2>&1)" "libreria a 32 bit"
  expect_true "System32: and not in the 64-bit System32" \
    test ! -e "$WINEPREFIX/drive_c/windows/system32/nuvra32.dll"
  lines=$(log_lines sistema.log)
  expect_true "System32: the log names the folder as the list does" grep -qF \
    'elenco, riga 1: "nuvra32.dll" verso "C:\Windows\System32"' <<<"$lines"
}

# The settings key as a 64-bit program writes it: HKCU\Software is one key
# for both views, so the 32-bit program reads what a 64-bit one wrote, and
# not a key of the same name under Wow6432Node.
scenario_settings_key_shared() {
  local key='HKCU\Software\VB and VBA Program Settings\Nuvra\Settings'
  local node='HKCU\Software\Wow6432Node\VB and VBA Program Settings\Nuvra\Settings'
  mkdir -p "$(drive_c condivisa)" "$(drive_c nodo)"
  make_program_folder "program condivisa"
  echo sciolto >"$APP/sciolto.txt"
  WINE=$WINE64 reg_write "$key" archivio REG_SZ 'C:\condivisa\archivio.mdb'
  WINE=$WINE64 reg_write "$node" archivio REG_SZ 'C:\nodo\archivio.mdb'
  start_program "$APP/setup_nuvra_zip.exe" /S
  expect_eq "settings key: exit code" "$(program_exit_code)" 0
  expect_eq "settings key: the 64-bit view's setting is read" \
    "$(cat "$(drive_c condivisa/sciolto.txt)" 2>&1)" sciolto
  expect_true "settings key: the Wow6432Node one is not" test ! -e "$(drive_c nodo/sciolto.txt)"
}

run_scenarios --one-prefix "Wine 32-bit limits" scenario_package_past_4gib \
  scenario_resource_past_2gib scenario_many_entries scenario_system32_is_syswow64 \
  scenario_settings_key_shared
