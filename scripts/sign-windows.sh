#!/bin/bash
# Signs Windows programs with Authenticode (SHA-256), with the vendor's code
# signing certificate and key in a PKCS#12 file, through osslsigncode.
#
#   scripts/sign-windows.sh P12 PASSWORD_FILE EXE...
#
# PASSWORD_FILE holds the PKCS#12 password on its first line; the password is
# never put on a command line. With NUVRA_TIMESTAMP_URL set, the signature is
# countersigned by that RFC 3161 time-stamp server, so that it stays valid
# after the certificate expires; without it no server is contacted.
# Each program is signed into a temporary file beside it and renamed into
# place only when signing succeeded; a signature it already has is replaced.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 P12 PASSWORD_FILE EXE..." >&2
  exit 2
fi
P12=$1
PASSWORD_FILE=$2
shift 2
for f in "$P12" "$PASSWORD_FILE"; do
  [ -r "$f" ] || { echo "sign-windows: $f: cannot be read" >&2; exit 1; }
done
command -v osslsigncode >/dev/null || {
  echo "sign-windows: osslsigncode is missing (scripts/install-deps.sh osslsigncode)" >&2
  exit 1
}

timestamp=()
if [ -n "${NUVRA_TIMESTAMP_URL:-}" ]; then timestamp=(-ts "$NUVRA_TIMESTAMP_URL"); fi

status=0
for exe in "$@"; do
  if [ ! -f "$exe" ]; then
    echo "sign-windows: $exe: no such file" >&2
    status=1
    continue
  fi
  dir=$(dirname "$exe")
  unsigned=$(mktemp "$dir/.sign-unsigned.XXXXXX")
  signed=$(mktemp "$dir/.sign-signed.XXXXXX")
  rm -f "$signed"  # osslsigncode writes a new file
  # An earlier signature is removed first, so that the new one replaces it.
  if ! osslsigncode remove-signature -in "$exe" -out "$unsigned" >/dev/null 2>&1; then
    cp "$exe" "$unsigned"
  fi
  if osslsigncode sign -pkcs12 "$P12" -readpass "$PASSWORD_FILE" -h sha256 \
    -n "${NUVRA_SIGN_DESCRIPTION:-Nuvra}" "${timestamp[@]}" \
    -in "$unsigned" -out "$signed" >/dev/null; then
    chmod --reference="$exe" "$signed"
    mv -f "$signed" "$exe"
    echo "signed: $exe"
  else
    echo "sign-windows: $exe: signing failed; the file is unchanged" >&2
    status=1
  fi
  rm -f "$unsigned" "$signed"
done
exit $status
