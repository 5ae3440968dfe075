#!/bin/bash
# scripts/sign-windows.sh: Authenticode signatures made with a throw-away
# self-signed certificate, checked by osslsigncode against that certificate.
# Usage: sign_windows_test.sh [EXE...]   (Windows programs to sign a copy of;
# without any, two small ones are built here)
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
SIGN=$HERE/../scripts/sign-windows.sh
. "$HERE/pe_maker.sh"
W=$(mktemp -d /tmp/nuvra-sign-test-XXXXXX)
trap 'rm -rf "$W"' EXIT
unset NUVRA_TIMESTAMP_URL  # no time-stamp server in tests

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
refused() {  # refused WHAT COMMAND...: the command must fail
  local what=$1
  shift
  if "$@" > /dev/null 2>&1; then fail "$what"; else pass; fi
}

# A code-signing certificate of its own, and a second one that signed nothing.
make_cert() {  # make_cert NAME
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Nuvra test $1" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$W/$1.key" -out "$W/$1.pem" 2> /dev/null
}
make_cert vendor
make_cert stranger
printf 'segreto di prova\n' > "$W/password"
openssl pkcs12 -export -inkey "$W/vendor.key" -in "$W/vendor.pem" -out "$W/vendor.p12" \
  -passout "file:$W/password"
check "test certificate made" test -s "$W/vendor.p12"

mkdir -p "$W/exe"
if [ $# -gt 0 ]; then
  for f in "$@"; do cp "$f" "$W/exe/"; done
else
  make_pe "$W/exe/setup_nuvra_zip.exe" 1.0.0.0
  make_pe "$W/exe/altro.exe" 2.0.0.0
fi
EXES=("$W"/exe/*.exe)
for exe in "${EXES[@]}"; do cp "$exe" "$exe.orig"; done

verify() {  # verify EXE CERT
  osslsigncode verify -CAfile "$2" -in "$1" > "$W/verify.out" 2>&1
}

for exe in "${EXES[@]}"; do
  refused "${exe##*/}: unsigned before" verify "$exe" "$W/vendor.pem"
done

"$SIGN" "$W/vendor.p12" "$W/password" "${EXES[@]}" > "$W/sign.out" 2>&1
check "signing succeeds" test $? -eq 0
for exe in "${EXES[@]}"; do
  name=${exe##*/}
  check "$name: signature valid against the certificate" verify "$exe" "$W/vendor.pem"
  check "$name: SHA-256 digest" grep -q "Message digest algorithm *: SHA256" "$W/verify.out"
  check "$name: signed by the test certificate" grep -q "Nuvra test vendor" "$W/verify.out"
  check "$name: no time stamp without a server" grep -q "Timestamp is not available\|No timestamp" "$W/verify.out"
  refused "$name: not valid against another certificate" verify "$exe" "$W/stranger.pem"
  check "$name: the program is changed" test "$(cmp -s "$exe" "$exe.orig"; echo $?)" -eq 1
done
check "no temporary file left" test -z "$(find "$W/exe" -name '.sign-*')"
check "the password never shows" test -z "$(grep -F 'segreto' "$W/sign.out")"

# Signing again replaces the signature: still exactly one, still valid.
"$SIGN" "$W/vendor.p12" "$W/password" "${EXES[0]}" > /dev/null 2>&1
check "signing again succeeds" test $? -eq 0
check "signed again: still valid" verify "${EXES[0]}" "$W/vendor.pem"
check "signed again: one signature" test "$(grep -c '^Signature Index:' "$W/verify.out")" -eq 1

# A changed byte breaks the signature.
cp "${EXES[0]}" "$W/tampered.exe"
printf 'X' | dd of="$W/tampered.exe" bs=1 seek=200 conv=notrunc status=none
refused "a changed program no longer verifies" verify "$W/tampered.exe" "$W/vendor.pem"

# A wrong password signs nothing and leaves the program as it was.
cp "${EXES[0]}.orig" "$W/fresh.exe"
printf 'sbagliata\n' > "$W/wrong"
refused "wrong password refused" "$SIGN" "$W/vendor.p12" "$W/wrong" "$W/fresh.exe"
check "wrong password: program unchanged" cmp -s "$W/fresh.exe" "${EXES[0]}.orig"
refused "missing program refused" "$SIGN" "$W/vendor.p12" "$W/password" "$W/none.exe"
refused "no program named" "$SIGN" "$W/vendor.p12" "$W/password"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
