#!/bin/bash
# Builds the program and runs it on a sample deployment under build/demo:
# a data folder, a program folder with loose files, two update packages and a
# shortcut list. Everything it writes stays under build/demo.
set -euo pipefail
cd "$(dirname "$0")"
HERE=$(pwd)

scripts/install-deps.sh --demo

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVRA_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target setup_nuvra_zip nuvra_pack

DEMO=$HERE/build/demo
rm -rf "$DEMO"
mkdir -p "$DEMO"/{home,config/Nuvra,share,tmp,drive_c/nuvra,program,src}
export HOME=$DEMO/home XDG_CONFIG_HOME=$DEMO/config XDG_DATA_HOME=$DEMO/share TMPDIR=$DEMO/tmp
cat > "$DEMO/config/Nuvra/settings.ini" <<INI
[Drives]
C=$DEMO/drive_c
[Settings]
archivio=C:\\nuvra\\nuvra.mdb
INI
DATA=$DEMO/drive_c/nuvra
PROG=$DEMO/program
PACK=$HERE/build/release/nuvra_pack
cp build/release/setup_nuvra_zip "$PROG/"

# Small Windows programs with a ProductVersion, for the version-gated entry.
. "$HERE/tests/pe_maker.sh"

# The installed product: an older Nuvra.exe and release 1 of the reports.
make_pe "$DATA/Nuvra.exe" 1.0.0.0
printf '1\r\n' > "$DATA/report.txt"

# The package's content.
C1=$DEMO/src/package
mkdir -p "$C1/nested"
make_pe "$C1/Nuvra.exe" 1.1.0.0
echo "Novità della versione 1.1" > "$C1/leggimi.txt"
printf '#!/bin/sh\nd=$(dirname "$0")\necho "setup.exe: report release 2 installed"\nprintf "2\\r\\n" > "$d/report.txt"\n' > "$C1/nested/setup.exe"
chmod +x "$C1/nested/setup.exe"
echo "modello" > "$C1/nested/modello.rpt"
PASSWORD=$("$PACK" password Nuvra_agg_001002.nvup)
(cd "$C1/nested" && zip -q -P "$PASSWORD" ../report_xx2.zip setup.exe modello.rpt)
rm -rf "$C1/nested"
printf '# Nuvra 1.1\r\nleggimi.txt\r\nNuvra.exe,1.1.0.0\r\nreport_xx2.zip\r\n' > "$C1/nuvraagglist.txt"

echo "== building the packages with nuvra_pack"
"$PACK" build "$C1" "$PROG/Nuvra_agg_001002.nvup"
C0=$DEMO/src/older
mkdir -p "$C0"
echo "Versione 1.0.1" > "$C0/leggimi.txt"
printf 'leggimi.txt\r\n' > "$C0/nuvraagglist.txt"
"$PACK" build "$C0" "$PROG/Nuvra_agg_001001.nvup"  # an older package, left alone
"$PACK" check "$PROG/Nuvra_agg_001002.nvup"

echo "== the program folder"
echo "Listino prezzi" > "$PROG/listino.txt"
echo "Configurazione" > "$PROG/nuvra.ini"
printf '# menu\r\nC,Menu\\Nuvra\r\nL,Nuvra.exe\r\nL,leggimi.txt\r\nS,desktop\r\n' > "$PROG/shortcut_list.txt"
ls -1 "$PROG"

echo "== running setup_nuvra_zip"
set +e
"$PROG/setup_nuvra_zip" "/LOG=$DEMO/setup.log"
rc=$?
set -e
echo "exit code: $rc"

echo "== what the run did (from its log)"
sed -E 's/^[0-9-]+ [0-9:]+ //' "$DEMO/setup.log"

echo "== the data folder"
(cd "$DATA" && find . -type f | sort)
echo "== shortcuts"
for lnk in "$DATA"/Menu/Nuvra/*.lnk "$HOME"/Desktop/*.lnk; do
  echo "-- $lnk"
  lnkinfo "$lnk" | grep -E 'Local path|Working directory|Icon location' || true
done
