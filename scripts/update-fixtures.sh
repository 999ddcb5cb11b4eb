#!/usr/bin/env bash
# Makes what the update tests need in a new folder DIR: a certificate
# authority (ca.pem) and a certificate for 127.0.0.1 signed by it (cert.pem,
# key.pem), and two minisign key pairs without passwords: signer.pub and
# signer.key, other.pub and other.key.
#   scripts/update-fixtures.sh DIR
set -euo pipefail
dir=${1:?usage: update-fixtures.sh DIR}
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=Tillvane test authority" -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout key.pem -out cert.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >cert.ext
openssl x509 -req -in cert.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile cert.ext \
  -out cert.pem 2>/dev/null
for name in signer other; do
  minisign -G -W -p "$name.pub" -s "$name.key" >/dev/null
done
