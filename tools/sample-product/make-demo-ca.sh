#!/usr/bin/env bash
# Makes the demo signing CA and its code-signing certificate in OUT_DIR (the build folder).
# The private keys exist only there; none is ever committed.
#   make-demo-ca.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
umask 077
tmp=$(mktemp -d "$out/.ca.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
  -keyout "$tmp/demo-ca.key" -out "$tmp/demo-ca.pem" \
  -subj "/O=Kestravian Demo/CN=Kestravian Demo Code Signing CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" 2>/dev/null

openssl req -new -newkey rsa:2048 -nodes -sha256 \
  -keyout "$tmp/demo-signing.key" -out "$tmp/demo-signing.csr" \
  -subj "/O=Kestravian Demo/CN=Kestravian Demo Code Signing" 2>/dev/null
cat > "$tmp/ext.cnf" <<'CNF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
openssl x509 -req -sha256 -days 825 -in "$tmp/demo-signing.csr" \
  -CA "$tmp/demo-ca.pem" -CAkey "$tmp/demo-ca.key" -set_serial "0x$(openssl rand -hex 8)" \
  -extfile "$tmp/ext.cnf" -out "$tmp/demo-signing.pem" 2>/dev/null

chmod 644 "$tmp/demo-ca.pem" "$tmp/demo-signing.pem"
# The CA's key is not needed after issuing; only the signing key stays, for signing packages.
mv "$tmp/demo-signing.key" "$tmp/demo-signing.pem" .
mv "$tmp/demo-ca.pem" .
