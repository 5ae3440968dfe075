#!/bin/bash
# Installing a large package: setup_nuvra_zip against 7-Zip and unzip on the
# same archive. Prints wall time and peak memory, and their ratios.
#
#   bench/extract.sh [SIZE_MIB]    (default 512; builds the release tree when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=${1:-512}
PROGRAM=$(pwd)/build/release/setup_nuvra_zip
PACK=$(pwd)/build/release/nuvra_pack
for p in time p7zip-full unzip zip; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    { apt-get update -qq && apt-get install -y -qq "$p"; }
done

if [ ! -x "$PROGRAM" ] || [ ! -x "$PACK" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVRA_BUILD_TESTS=OFF >/dev/null
  cmake --build build/release --target setup_nuvra_zip nuvra_pack
fi

W=$(mktemp -d /tmp/nuvra-bench-XXXXXX)
trap 'rm -rf "$W"' EXIT
export HOME=$W/home XDG_CONFIG_HOME=$W/config XDG_DATA_HOME=$W/share TMPDIR=$W/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Nuvra" "$TMPDIR" "$W/c/nuvra" "$W/prog" "$W/content"
printf '[Drives]\nC=%s\n' "$W/c" > "$XDG_CONFIG_HOME/Nuvra/settings.ini"
cp "$PROGRAM" "$W/prog/"

# One large entry (compressible data) and many small ones.
NAME=Nuvra_upd_000001.nvup
PASS=$("$PACK" password "$NAME")
base64 -w 0 < <(head -c "$((SIZE * 768 * 1024))" /dev/urandom) > "$W/content/big.bin"
for n in $(seq 1 2000); do echo "file $n" > "$W/content/small$n.txt"; done
printf 'big.bin\r\n' > "$W/content/nuvraagglist.txt"
(cd "$W/content" && zip -q -0 -r -P "$PASS" "$W/prog/$NAME" .)

read -r t_ours m_ours < <( { /usr/bin/time -f '%e %M' "$W/prog/setup_nuvra_zip" /S > /dev/null; } 2>&1 | tail -n 1)
rm -rf "$W/x7" "$W/xu"
read -r t_7z m_7z < <( { /usr/bin/time -f '%e %M' 7z x -bd -y -p"$PASS" -o"$W/x7" "$W/prog/$NAME" > /dev/null; } 2>&1 | tail -n 1)
read -r t_unzip m_unzip < <( { /usr/bin/time -f '%e %M' unzip -q -o -P "$PASS" "$W/prog/$NAME" -d "$W/xu" > /dev/null; } 2>&1 | tail -n 1)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) b = 0.01; printf "%.2f", a / b }'; }
printf '%-16s %10s %12s\n' tool seconds peak_KiB
printf '%-16s %10s %12s\n' setup_nuvra_zip "$t_ours" "$m_ours" 7z "$t_7z" "$m_7z" unzip "$t_unzip" "$m_unzip"
echo "time ratio vs 7z: $(ratio "$t_ours" "$t_7z"), vs unzip: $(ratio "$t_ours" "$t_unzip")"
echo "memory ratio vs 7z: $(ratio "$m_ours" "$m_7z"), vs unzip: $(ratio "$m_ours" "$m_unzip")"
echo "(setup_nuvra_zip also copies big.bin into the data folder: extraction plus one copy)"
