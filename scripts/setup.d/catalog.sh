#!/usr/bin/env bash
# System set-up for the bundled catalog service (see catalog/README.md, "What the set-up changes"):
#   1. a local certificate authority made with mkcert, trusted system-wide and in Chromium's NSS store;
#   2. one certificate for the catalog and object-storage host names, signed by that authority;
#   3. /etc/hosts entries that point both host names at this computer;
#   4. for a non-root user (run through sudo), the right to bind port 443 through authbind.
# Idempotent: a second run only checks. Runs as root without standard input, or through sudo.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
say() { echo "setup(catalog): $*"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo -n"; fi

settings="$ROOT/config/settings.json"
api_host=$(/usr/bin/python3 -c 'import json,sys; u=json.load(open(sys.argv[1]))["catalogUrl"]; print(u.split("://",1)[1].split("/",1)[0])' "$settings")
suffix=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["storageSuffix"])' "$settings")
media_host="media${suffix}"

CA_DIR=/etc/tallowmere/ca             # the authority's key never leaves this root-only folder
TLS_DIR=/etc/tallowmere/catalog-tls   # the service's certificate and key
CA_NAME="Tallowmere local development CA"
# The user the demo service runs as: the one who called sudo, else the current user.
OWNER="${SUDO_USER:-$(id -un)}"
OWNER_HOME=$(getent passwd "$OWNER" | cut -d: -f6)

for tool in mkcert certutil update-ca-certificates openssl; do
    command -v "$tool" >/dev/null || { say "missing $tool: install scripts/deps/catalog.list first"; exit 1; }
done

# 1. The certificate authority.
$SUDO install -d -m 0755 /etc/tallowmere
$SUDO install -d -m 0700 "$CA_DIR"
if ! $SUDO test -f "$CA_DIR/rootCA.pem" || ! $SUDO test -f "$CA_DIR/rootCA-key.pem"; then
    say "creating the local certificate authority in $CA_DIR"
    # mkcert makes the authority on first use; -install is not used so that only the stores below change.
    tmp=$($SUDO mktemp -d)
    $SUDO env CAROOT="$CA_DIR" TRUST_STORES=none mkcert -cert-file "$tmp/c.pem" -key-file "$tmp/k.pem" localhost >/dev/null 2>&1
    $SUDO rm -rf "$tmp"
fi
$SUDO chmod 0600 "$CA_DIR/rootCA-key.pem"
$SUDO chmod 0644 "$CA_DIR/rootCA.pem"

# System trust store (OpenSSL, libcurl, GnuTLS and WebKitGTK read /etc/ssl/certs).
anchor=/usr/local/share/ca-certificates/tallowmere-local-ca.crt
if ! $SUDO cmp -s "$CA_DIR/rootCA.pem" "$anchor" 2>/dev/null; then
    say "trusting the authority system-wide ($anchor)"
    $SUDO install -m 0644 "$CA_DIR/rootCA.pem" "$anchor"
    $SUDO update-ca-certificates >/dev/null 2>&1
else
    say "authority already trusted system-wide"
fi

# Chromium's NSS store (~/.pki/nssdb) for root and, under sudo, for the calling user.
trust_nss() {
    local user="$1" home="$2" db="$2/.pki/nssdb"
    local run=()
    [ -d "$home" ] || { say "no home folder for $user; Chromium's store skipped"; return 0; }
    if [ "$user" != "$(id -un)" ]; then
        if [ "$(id -u)" -eq 0 ]; then run=(runuser -u "$user" --); else run=(sudo -n -u "$user"); fi
    fi
    "${run[@]}" mkdir -p "$db"
    if ! "${run[@]}" test -f "$db/cert9.db"; then
        "${run[@]}" certutil -N -d "sql:$db" --empty-password
    fi
    local have want
    have=$("${run[@]}" certutil -L -d "sql:$db" -n "$CA_NAME" -r 2>/dev/null | sha256sum || true)
    want=$($SUDO openssl x509 -in "$CA_DIR/rootCA.pem" -outform DER | sha256sum)
    if [ "$have" != "$want" ]; then
        "${run[@]}" certutil -D -d "sql:$db" -n "$CA_NAME" >/dev/null 2>&1 || true
        $SUDO cat "$CA_DIR/rootCA.pem" | "${run[@]}" certutil -A -d "sql:$db" -n "$CA_NAME" -t "C,," -a
        say "trusting the authority in $db"
    else
        say "authority already in $db"
    fi
}
trust_nss root "$(getent passwd root | cut -d: -f6)"
if [ "$OWNER" != root ] && [ -n "$OWNER_HOME" ]; then trust_nss "$OWNER" "$OWNER_HOME"; fi

# 2. The service's certificate, renewed when missing, not from this authority, or without both names.
$SUDO install -d -m 0755 "$TLS_DIR"
need_cert=1
if $SUDO test -f "$TLS_DIR/cert.pem" && $SUDO test -f "$TLS_DIR/key.pem"; then
    if $SUDO openssl verify -CAfile "$CA_DIR/rootCA.pem" "$TLS_DIR/cert.pem" >/dev/null 2>&1 \
        && $SUDO openssl x509 -in "$TLS_DIR/cert.pem" -noout -checkend 2592000 >/dev/null \
        && $SUDO openssl x509 -in "$TLS_DIR/cert.pem" -noout -ext subjectAltName 2>/dev/null | grep -q "DNS:$api_host" \
        && $SUDO openssl x509 -in "$TLS_DIR/cert.pem" -noout -ext subjectAltName 2>/dev/null | grep -q "DNS:$media_host"; then
        need_cert=0
    fi
fi
if [ "$need_cert" = 1 ]; then
    say "issuing the certificate for $api_host and $media_host"
    $SUDO env CAROOT="$CA_DIR" TRUST_STORES=none mkcert -cert-file "$TLS_DIR/cert.pem" -key-file "$TLS_DIR/key.pem" \
        "$api_host" "$media_host" >/dev/null 2>&1
else
    say "certificate present"
fi
# The service reads the key as the demo's user; nobody else may.
$SUDO chown "$OWNER" "$TLS_DIR/key.pem"
$SUDO chmod 0600 "$TLS_DIR/key.pem"
$SUDO chmod 0644 "$TLS_DIR/cert.pem"

# 3. Name resolution for both host names.
for host in "$api_host" "$media_host"; do
    if ! grep -Eq "^[[:space:]]*127\.0\.0\.1[[:space:]]+([^#]*[[:space:]])?${host//./\\.}([[:space:]]|\$)" /etc/hosts; then
        say "adding $host to /etc/hosts"
        echo "127.0.0.1 $host # Tallowmere demo catalog" | $SUDO tee -a /etc/hosts >/dev/null
    fi
done

# 4. Port 443 for a non-root owner, through authbind (only this user, only this port).
if [ "$OWNER" != root ]; then
    if command -v authbind >/dev/null; then
        $SUDO install -d -m 0755 /etc/authbind/byport
        $SUDO touch /etc/authbind/byport/443
        $SUDO chown "$OWNER" /etc/authbind/byport/443
        $SUDO chmod 0500 /etc/authbind/byport/443
        say "$OWNER may bind port 443 through authbind"
    else
        say "authbind is missing: the demo service must then be started as root"
    fi
fi
say "ready: https://$api_host and https://$media_host resolve to 127.0.0.1 with a trusted certificate"
