#!/usr/bin/env bash
# Makes the test PKI with the openssl command: a test CA, a server
# certificate for 127.0.0.1/localhost, one for another host name, and one from
# a CA that nobody trusts.
#
#   scripts/make-test-certs.sh OUTPUT_DIR
set -euo pipefail

out=$1
mkdir -p "$out"
cd "$out"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

ca() {  # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

leaf() {  # name ca subjectAltName
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -out "$1.pem" -days 3650 -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

ca ca "autoupdate test CA"
ca untrusted-ca "autoupdate untrusted CA"
leaf server ca "IP:127.0.0.1,DNS:localhost"
leaf wrong-host ca "DNS:wrong-host.invalid"
leaf unknown-ca untrusted-ca "IP:127.0.0.1,DNS:localhost"
