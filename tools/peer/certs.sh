#!/bin/sh
# Creates the TLS material for the local peer in OUTDIR (created if missing):
#   ca.key, ca.pem, ca.der        test root CA
#   server.key, server.pem        leaf for "localhost", signed by the CA
#   untrusted.key, untrusted.pem  self-signed leaf for "localhost" (trusted by nobody)
# Idempotent: existing material is kept while the server certificate still
# verifies against the CA and stays valid for at least another day; otherwise
# everything is made anew. Nothing here is meant to be committed.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
days=30
mkdir -p "$out"
cd "$out"

all_present() {
    for f in ca.key ca.pem ca.der server.key server.pem untrusted.key untrusted.pem; do
        [ -s "$f" ] || return 1
    done
}

still_good() {
    openssl verify -CAfile ca.pem -purpose sslserver server.pem >/dev/null 2>&1 &&
        openssl x509 -in server.pem -noout -checkend 86400 >/dev/null 2>&1 &&
        openssl x509 -in untrusted.pem -noout -checkend 86400 >/dev/null 2>&1 &&
        openssl x509 -in ca.pem -noout -checkend 86400 >/dev/null 2>&1
}

if all_present && still_good; then
    exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
umask 077

# Extensions chosen so that CryptoAPI chain building (as in Wine's crypt32)
# accepts the chain: the CA is a critical CA:TRUE with keyCertSign, and the
# leaf is a non-CA with a DNS SAN (Wine does not match IP SANs), the usual
# TLS-server key usages and the serverAuth EKU. Key identifiers link the two.
cat >"$tmp/ca.ext" <<'EOF'
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
EOF
cat >"$tmp/server.ext" <<'EOF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
EOF
cat >"$tmp/untrusted.ext" <<'EOF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
subjectKeyIdentifier = hash
EOF

genkey() {
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null
}

# Serial numbers are random so that a regenerated CA/leaf never collides with
# one a client may have cached.
serial() {
    echo "0x$(openssl rand -hex 16)"
}

genkey "$tmp/ca.key"
openssl req -new -key "$tmp/ca.key" -subj "/O=Peer Test/CN=Peer Test Root CA" \
    -config /dev/null -out "$tmp/ca.csr" 2>/dev/null
openssl x509 -req -in "$tmp/ca.csr" -signkey "$tmp/ca.key" -sha256 -days "$days" \
    -set_serial "$(serial)" -extfile "$tmp/ca.ext" -out "$tmp/ca.pem" 2>/dev/null
openssl x509 -in "$tmp/ca.pem" -outform DER -out "$tmp/ca.der"

genkey "$tmp/server.key"
openssl req -new -key "$tmp/server.key" -subj "/O=Peer Test/CN=localhost" \
    -config /dev/null -out "$tmp/server.csr" 2>/dev/null
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" \
    -sha256 -days "$days" -set_serial "$(serial)" -extfile "$tmp/server.ext" \
    -out "$tmp/server.pem" 2>/dev/null

genkey "$tmp/untrusted.key"
openssl req -new -key "$tmp/untrusted.key" -subj "/O=Untrusted Test/CN=localhost" \
    -config /dev/null -out "$tmp/untrusted.csr" 2>/dev/null
openssl x509 -req -in "$tmp/untrusted.csr" -signkey "$tmp/untrusted.key" -sha256 \
    -days "$days" -set_serial "$(serial)" -extfile "$tmp/untrusted.ext" \
    -out "$tmp/untrusted.pem" 2>/dev/null

openssl verify -CAfile "$tmp/ca.pem" -purpose sslserver "$tmp/server.pem" >/dev/null

# Certificates are public; keys stay owner-only (umask above).
for f in ca.pem ca.der server.pem untrusted.pem; do chmod 644 "$tmp/$f"; done
for f in ca.key ca.pem ca.der server.key server.pem untrusted.key untrusted.pem; do
    mv -f "$tmp/$f" "$f"
done
