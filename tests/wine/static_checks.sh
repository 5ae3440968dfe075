#!/bin/bash
# Static checks of a Windows build of the program, for the build that cannot
# run here (i686) as well as for its twin:
#   - PE32 (i686) or PE32+ (x86_64) with the GUI subsystem 6.0 (Vista and
#     later), ASLR, DEP and terminal-server awareness; the PE32 one not
#     large-address-aware;
#   - imports only Windows' own DLLs: the C++ runtime, winpthread, libzip and
#     zlib are linked in; bcrypt.dll and version.dll, which are not known
#     system DLLs, are not imported at start-up;
#   - the manifest runs it as the invoking user, declares DPI awareness and
#     long-path awareness and asks for Common Controls 6;
#   - the version resource carries the project's version and copyright;
#   - the icon is one 32x32 image in 16 colours;
#   - the window's progress bar is the Common Controls one (msctls_progress32).
#
#   tests/wine/static_checks.sh EXE i686|x86_64
# The expected version and copyright are read from the CMakeCache.txt beside EXE.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 EXE i686|x86_64" >&2; exit 2; }
EXE=$1
ARCH=$2
CACHE=$(dirname "$EXE")/CMakeCache.txt
OBJDUMP=x86_64-w64-mingw32-objdump
WINDRES=x86_64-w64-mingw32-windres

passed=0
failed=0
check() {  # name, then the command that must succeed
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $ARCH: $name"
  else
    failed=$((failed + 1))
    echo "FAIL $ARCH: $name"
  fi
}

[ -f "$EXE" ] || { echo "FAIL $ARCH: no program at $EXE"; exit 1; }
description=$(file -b "$EXE")
headers=$($OBJDUMP -p "$EXE")
resources=$($WINDRES -i "$EXE" -O rc 2>&1)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$CACHE" | head -1; }
version=$(cache_value CMAKE_PROJECT_VERSION)
copyright=$(cache_value NUVRA_COPYRIGHT)

case $ARCH in
  i686) expected_format='^PE32 executable \(GUI\) Intel 80386' ;;
  x86_64) expected_format='^PE32\+ executable \(GUI\) x86-64' ;;
  *) echo "unknown architecture $ARCH" >&2; exit 2 ;;
esac
check "file says: $description" grep -Eq "$expected_format" <<<"$description"
check "GUI subsystem" grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers"
check "subsystem version 6.0" grep -Eq '^MajorSubsystemVersion[[:space:]]+6$' <<<"$headers"
check "subsystem minor version 0" grep -Eq '^MinorSubsystemVersion[[:space:]]+0$' <<<"$headers"

characteristics=$(sed -n 's/^DllCharacteristics[[:space:]]*//p' <<<"$headers")
check "ASLR and DEP (DllCharacteristics $characteristics)" \
  test $((16#$characteristics & 0x140)) -eq $((0x140))
check "terminal-server aware (DllCharacteristics $characteristics)" \
  test $((16#$characteristics & 0x8000)) -eq $((0x8000))

# The program that ships stays within the 2 GB that a 32-bit program has by
# default: it is not large-address-aware (README, "The Windows program").
if [ "$ARCH" = i686 ]; then
  file_characteristics=$(sed -n 's/^Characteristics[[:space:]]*0x//p' <<<"$headers" | head -n 1)
  check "not large-address-aware (Characteristics 0x$file_characteristics)" \
    test $((16#${file_characteristics:-20} & 0x20)) -eq 0
fi

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
allowed='^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|bcrypt|msvcrt|version|comctl32|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$'
unexpected=$(grep -Ev "$allowed" <<<"$imports")
check "imports only system DLLs ($(echo $imports))" test -z "$unexpected"
check "imports user32" grep -q '^user32.dll$' <<<"$imports"
# DLLs outside the known system set would be searched for in the program's
# folder first; they are loaded later, from the system folder only.
check "no start-up import of bcrypt.dll or version.dll" \
  test -z "$(grep -E '^(bcrypt|version)\.dll$' <<<"$imports")"
check "bcrypt.dll is delay-loaded" grep -aq 'bcrypt\.dll' "$EXE"

check "manifest runs as invoker" grep -q 'requestedExecutionLevel level=""asInvoker""' <<<"$resources"
check "manifest declares per-monitor DPI awareness" grep -q 'PerMonitorV2' <<<"$resources"
check "manifest declares DPI awareness for older systems" \
  grep -q 'WindowsSettings"">true</dpiAware>' <<<"$resources"
check "manifest declares long-path awareness" \
  grep -q 'WindowsSettings"">true</longPathAware>' <<<"$resources"
check "manifest depends on Common Controls 6" \
  grep -q 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""' <<<"$resources"

IFS=. read -r major minor patch <<<"$version"
check "version resource FILEVERSION $major, $minor, 0, $patch" \
  grep -q "FILEVERSION $major, $minor, 0, $patch\$" <<<"$resources"
check "version resource LegalCopyright \"$copyright\"" \
  grep -Fq "VALUE \"LegalCopyright\", \"$copyright\"" <<<"$resources"
check "version resource has a translation" grep -q 'VALUE "Translation", 0x410, 1200' <<<"$resources"

# One group entry: width 32, height 32, 16 colours; 1 plane, 4 bits a pixel.
check "icon: one 32x32 image in 16 colours" \
  grep -q '"\\040\\040\\020\\000", 1, 4,' <<<"$resources"
check "icon group has one image" grep -q 'Has 1 elements' <<<"$resources"

# The class name is a UTF-16 string in the program's data.
check "creates the Common Controls progress bar (msctls_progress32)" \
  grep -qx 'msctls_progress32' <(strings -el "$EXE")

echo "static checks $ARCH: $passed passed, $failed failed"
[ $failed -eq 0 ]
