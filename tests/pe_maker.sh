# shellcheck shell=bash
# make_pe OUT PRODUCT_VERSION: a small Windows program whose version resource
# carries that ProductVersion, built with the mingw-w64 resource compiler and
# linker. Sourced by the end-to-end tests, the tests under Wine and the demo.
make_pe() {
  local out=$1 version=$2 tmp=${TMPDIR:-/tmp} dir status
  [ -d "$tmp" ] || tmp=/tmp
  dir=$(mktemp -d "$tmp/nuvra-pe.XXXXXX") || return 1
  cat >"$dir/v.rc" <<RC
1 VERSIONINFO
FILEVERSION 1,0,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "041004E4"
    BEGIN
      VALUE "ProductVersion", "$version"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x0410, 0x04E4
  END
END
RC
  echo 'int main(void) { return 0; }' >"$dir/m.c"
  x86_64-w64-mingw32-windres "$dir/v.rc" -O coff -o "$dir/v.o" &&
    x86_64-w64-mingw32-gcc -s "$dir/m.c" "$dir/v.o" -o "$out"
  status=$?
  rm -rf "$dir"
  return $status
}
