#!/usr/bin/env bash
# Starts the catalog's production form: PostgreSQL 15, several API worker processes and nginx in front
# (TLS, limits, media files), each as a user of its own, never root. Idempotent: what already runs is
# left running. Stop it with catalog/production/stop.sh.
#   Settings (environment):
#     TALLOWMERE_CATALOG_DATA     generated catalog (media, SQLite source, link key); default catalog/data
#     TALLOWMERE_PROD_STATE       database cluster, nginx files, logs, pids; default catalog/production-data
#     TALLOWMERE_PROD_LISTEN      the front door's address:port; default 127.0.0.1:443
#     TALLOWMERE_PROD_API_PORT    the API workers' loopback port; default 18443
#     TALLOWMERE_PROD_PG_PORT     the database's port (its Unix socket only); default 55432
#     TALLOWMERE_PROD_WORKERS     API processes; default 4 (each with 4 database sessions:
#                                 TALLOWMERE_PROD_DB_CONNECTIONS)
#     TALLOWMERE_PROD_SIGNIN_RATE sign-in requests per address (nginx rate); default 5r/s, burst 20
#     TALLOWMERE_PROD_CONN_PER_ADDRESS open connections per address; default 256
#     TALLOWMERE_CATALOG_LIBRARY_SIZE, TALLOWMERE_CATALOG_SCALE_SIZE: as for the embedded form
#     TALLOWMERE_PROD_RELOAD=1    copy the catalog into the database again even if it is unchanged
#   When run as root the service runs as "tallowmere-catalog" and the database as "tallowmere-db"
#   (system users made on first run; nginx gets port 443 through an ambient capability). Otherwise
#   everything runs as the calling user, and a port below 1024 needs authbind (scripts/setup.sh).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
CATALOG="$(cd "$HERE/.." && pwd)"
PY=/usr/bin/python3
PGBIN=/usr/lib/postgresql/15/bin
DATA="${TALLOWMERE_CATALOG_DATA:-$CATALOG/data}"
STATE="${TALLOWMERE_PROD_STATE:-$CATALOG/production-data}"
LISTEN="${TALLOWMERE_PROD_LISTEN:-127.0.0.1:443}"
API_PORT="${TALLOWMERE_PROD_API_PORT:-18443}"
PG_PORT="${TALLOWMERE_PROD_PG_PORT:-55432}"
WORKERS="${TALLOWMERE_PROD_WORKERS:-4}"
SIGNIN_RATE="${TALLOWMERE_PROD_SIGNIN_RATE:-5r/s}"
CONN_PER_ADDRESS="${TALLOWMERE_PROD_CONN_PER_ADDRESS:-256}"
PORT="${LISTEN##*:}"
say() { echo "catalog(production): $*"; }
fail() { say "$*" >&2; exit 1; }

for f in "$PGBIN/initdb" "$PGBIN/pg_ctl" /usr/sbin/nginx; do
    [ -x "$f" ] || fail "missing $f: install scripts/deps/catalog-production.list (sudo bash scripts/setup.sh)"
done
$PY -c 'import psycopg2' 2>/dev/null || fail "missing python3-psycopg2: install scripts/deps/catalog-production.list"

API_HOST=$(cd "$CATALOG" && $PY -c 'from catalogd import config; print(config.DEFAULT_API_HOST)')
MEDIA_HOST=$(cd "$CATALOG" && $PY -c 'from catalogd import config; print(config.DEFAULT_MEDIA_HOST)')
CERT="${TALLOWMERE_CATALOG_CERT:-/etc/tallowmere/catalog-tls/cert.pem}"
KEY="${TALLOWMERE_CATALOG_KEY:-/etc/tallowmere/catalog-tls/key.pem}"
[ -r "$CERT" ] && [ -r "$KEY" ] || fail "no readable TLS certificate at $CERT / $KEY: run sudo bash scripts/setup.sh"

# The generated catalog (SQLite and media), made or upgraded as the embedded form does it.
mkdir -p "$DATA"
(cd "$CATALOG" && TALLOWMERE_CATALOG_DATA="$DATA" $PY -m catalogd ensure)
[ -f "$DATA/link-secret" ] || (cd "$CATALOG" && $PY -c 'import sys; from catalogd import security; security.load_or_create_secret(sys.argv[1])' "$DATA/link-secret")

# Users: as root, one for the service (API and nginx) and one for the database.
if [ "$(id -u)" -eq 0 ]; then
    SVC_USER="${TALLOWMERE_PROD_SERVICE_USER:-tallowmere-catalog}"
    DB_USER="${TALLOWMERE_PROD_DB_USER:-tallowmere-db}"
    for u in "$SVC_USER" "$DB_USER"; do
        id -u "$u" >/dev/null 2>&1 || useradd --system --user-group --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin "$u"
    done
    as_svc=(setpriv --reuid="$SVC_USER" --regid="$SVC_USER" --init-groups --reset-env)
    as_db=(setpriv --reuid="$DB_USER" --regid="$DB_USER" --init-groups --reset-env)
    # nginx binds the port itself as the service user, with only this capability.
    as_door=(setpriv --reuid="$SVC_USER" --regid="$SVC_USER" --init-groups --reset-env
             --inh-caps=+net_bind_service --ambient-caps=+net_bind_service)
else
    SVC_USER="$(id -un)"
    DB_USER="$SVC_USER"
    as_svc=(env)
    as_db=(env)
    as_door=(env)
    if [ "$PORT" -lt 1024 ]; then
        [ -x "/etc/authbind/byport/$PORT" ] || fail "port $PORT needs authbind for $SVC_USER (sudo bash scripts/setup.sh)"
        as_door=(authbind --deep)
    fi
fi

RUN="$STATE/run"
LOGS="$STATE/logs"
PGDATA="$STATE/pg"
SOCK="$RUN/pg"
mkdir -p "$STATE" "$RUN" "$LOGS" "$STATE/nginx" "$STATE/tls" "$STATE/secrets" "$SOCK" "$RUN/api"
chmod 0755 "$STATE" "$RUN"
chmod 0700 "$STATE/secrets" "$STATE/tls" "$STATE/nginx"
if [ "$(id -u)" -eq 0 ]; then
    # The service reads the catalog and writes its logs; the database owns only its cluster and socket.
    chown -R "$SVC_USER:$SVC_USER" "$DATA" "$LOGS" "$STATE/nginx" "$STATE/tls" "$STATE/secrets" "$RUN/api"
    chown "$DB_USER:$DB_USER" "$SOCK"
    chmod 0755 "$SOCK"
    # Folders above the data may belong to root: the service only needs to pass through them.
    d="$DATA"
    while [ "$d" != / ]; do d="$(dirname "$d")"; [ -x "$d" ] || chmod o+x "$d"; done
fi
install -m 0644 "$CERT" "$STATE/tls/cert.pem"
install -m 0600 "$KEY" "$STATE/tls/key.pem"
[ "$(id -u)" -ne 0 ] || chown "$SVC_USER:$SVC_USER" "$STATE/tls/cert.pem" "$STATE/tls/key.pem"

# ---- PostgreSQL ----------------------------------------------------------------------------------
if [ ! -f "$PGDATA/PG_VERSION" ]; then
    say "creating the database cluster in $PGDATA"
    mkdir -p "$PGDATA"
    [ "$(id -u)" -ne 0 ] || chown "$DB_USER:$DB_USER" "$PGDATA"
    chmod 0700 "$PGDATA"
    "${as_db[@]}" "$PGBIN/initdb" -D "$PGDATA" -U "$DB_USER" -E UTF8 --locale=C.UTF-8 \
        --auth-local=peer --auth-host=reject >"$LOGS/initdb.log" 2>&1 || { cat "$LOGS/initdb.log" >&2; exit 1; }
    # Only the Unix socket; the catalog's role signs in with its password, the cluster's owner by peer.
    cat > "$STATE/pg_hba.conf" <<EOF
local all $DB_USER peer
local tallowmere tallowmere scram-sha-256
EOF
    cat > "$STATE/postgresql.auto" <<EOF
listen_addresses = ''
port = $PG_PORT
unix_socket_directories = '$SOCK'
max_connections = 120
shared_buffers = 256MB
effective_cache_size = 1GB
work_mem = 8MB
maintenance_work_mem = 256MB
random_page_cost = 1.1
jit = off
password_encryption = scram-sha-256
logging_collector = off
EOF
    "${as_db[@]}" sh -c "cat '$STATE/pg_hba.conf' > '$PGDATA/pg_hba.conf' && cat '$STATE/postgresql.auto' >> '$PGDATA/postgresql.conf'"
    rm -f "$STATE/pg_hba.conf" "$STATE/postgresql.auto"
fi
if ! "${as_db[@]}" "$PGBIN/pg_ctl" -D "$PGDATA" status >/dev/null 2>&1; then
    say "starting PostgreSQL (port $PG_PORT, socket in $SOCK) as $DB_USER"
    touch "$LOGS/postgres.log"
    [ "$(id -u)" -ne 0 ] || chown "$DB_USER:$DB_USER" "$LOGS/postgres.log"
    "${as_db[@]}" "$PGBIN/pg_ctl" -D "$PGDATA" -l "$LOGS/postgres.log" -w -t 60 start >/dev/null \
        || { tail -n 20 "$LOGS/postgres.log" >&2; exit 1; }
fi
psql_owner() { "${as_db[@]}" /usr/bin/psql -X -q -v ON_ERROR_STOP=1 -h "$SOCK" -p "$PG_PORT" -U "$DB_USER" -d postgres "$@"; }
PASSFILE="$STATE/secrets/pgpass"
if [ ! -s "$PASSFILE" ] || ! psql_owner -tAc "SELECT 1 FROM pg_roles WHERE rolname = 'tallowmere'" | grep -q 1; then
    password=$($PY -c 'import secrets; print(secrets.token_hex(24))')
    psql_owner -tAc "SELECT 1 FROM pg_roles WHERE rolname = 'tallowmere'" | grep -q 1 \
        || psql_owner -c "CREATE ROLE tallowmere LOGIN"
    psql_owner -c "ALTER ROLE tallowmere PASSWORD '$password'"
    psql_owner -tAc "SELECT 1 FROM pg_database WHERE datname = 'tallowmere'" | grep -q 1 \
        || psql_owner -c "CREATE DATABASE tallowmere OWNER tallowmere"
    umask 077
    echo "$SOCK:$PG_PORT:tallowmere:tallowmere:$password" > "$PASSFILE.new"
    mv "$PASSFILE.new" "$PASSFILE"
    [ "$(id -u)" -ne 0 ] || chown "$SVC_USER:$SVC_USER" "$PASSFILE"
fi
DSN="host=$SOCK port=$PG_PORT dbname=tallowmere user=tallowmere passfile=$PASSFILE"
# For tools and tests on this machine: how to reach this form.
cat > "$STATE/catalog.env" <<EOF
TALLOWMERE_CATALOG_DATABASE='$DSN'
TALLOWMERE_CATALOG_DATA='$DATA'
TALLOWMERE_PROD_LISTEN='$LISTEN'
EOF

catalogd() { (cd "$CATALOG" && "${as_svc[@]}" $PY -m catalogd --data "$DATA" --database "$DSN" "$@"); }
catalogd migrate
if [ "${TALLOWMERE_PROD_RELOAD:-0}" = 1 ]; then
    catalogd pg-load
else
    catalogd pg-load --if-changed
fi

# ---- the API workers -----------------------------------------------------------------------------
alive() {  # alive PIDFILE WORD: the process of the pid file runs and its command line holds WORD
    [ -f "$1" ] || return 1
    local pid; pid=$(cat "$1")
    [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q "$2"
}
media_port=()
[ "$PORT" = 443 ] || media_port=(--public-media-port "$PORT")
if ! alive "$RUN/api/api.pid" catalogd; then
    rm -f "$RUN/api/api.pid"
    say "starting $WORKERS API workers on 127.0.0.1:$API_PORT as $SVC_USER"
    touch "$LOGS/api.log"
    [ "$(id -u)" -ne 0 ] || chown "$SVC_USER:$SVC_USER" "$LOGS/api.log"
    # Two allocator arenas per process: memory stays close to what the requests in flight need.
    (cd "$CATALOG" && nohup setsid "${as_svc[@]}" /usr/bin/env MALLOC_ARENA_MAX=2 $PY -m catalogd --data "$DATA" \
        --database "$DSN" serve --plain-http --listen "127.0.0.1:$API_PORT" --workers "$WORKERS" \
        --password-slots "${TALLOWMERE_PROD_PASSWORD_SLOTS:-1}" --db-connections "${TALLOWMERE_PROD_DB_CONNECTIONS:-4}" \
        --behind-proxy --accel-media /_objects/ \
        --pid-file "$RUN/api/api.pid" "${media_port[@]}" ${TALLOWMERE_PROD_API_FLAGS:-} >>"$LOGS/api.log" 2>&1 < /dev/null &)
    for _ in $(seq 1 300); do
        curl -s --max-time 2 -H "Host: $API_HOST" "http://127.0.0.1:$API_PORT/v1/ping" 2>/dev/null | grep -q '"error"' && break
        if [ -f "$RUN/api/api.pid" ] && ! alive "$RUN/api/api.pid" catalogd; then
            tail -n 20 "$LOGS/api.log" >&2; fail "the API stopped during start"
        fi
        sleep 0.2
    done
fi

# ---- the front door ------------------------------------------------------------------------------
sed -e "s|@STATE@|$STATE|g" -e "s|@RUN@|$RUN/api|g" -e "s|@LOGS@|$LOGS|g" -e "s|@DATA@|$DATA|g" \
    -e "s|@LISTEN@|$LISTEN|g" -e "s|@API_PORT@|$API_PORT|g" -e "s|@API_HOST@|$API_HOST|g" \
    -e "s|@MEDIA_HOST@|$MEDIA_HOST|g" -e "s|@SIGNIN_RATE@|$SIGNIN_RATE|g" -e "s|@SIGNUP_RATE@|${TALLOWMERE_PROD_SIGNUP_RATE:-1r/s}|g" \
    -e "s|@SIGNIN_BURST@|${TALLOWMERE_PROD_SIGNIN_BURST:-20}|g" -e "s|@SIGNUP_BURST@|${TALLOWMERE_PROD_SIGNUP_BURST:-10}|g" \
    -e "s|@CONN_PER_ADDRESS@|$CONN_PER_ADDRESS|g" "$HERE/nginx.conf.in" > "$STATE/nginx/nginx.conf.new"
mv "$STATE/nginx/nginx.conf.new" "$STATE/nginx/nginx.conf"
rm -rf "$STATE/nginx/errors" && cp -r "$HERE/errors" "$STATE/nginx/errors"
[ "$(id -u)" -ne 0 ] || chown -R "$SVC_USER:$SVC_USER" "$STATE/nginx"
door=(/usr/sbin/nginx -p "$STATE/nginx" -c "$STATE/nginx/nginx.conf" -e "$LOGS/nginx-error.log")
"${as_door[@]}" "${door[@]}" -t -q || fail "nginx refused its configuration"
if alive "$RUN/api/nginx.pid" nginx; then
    "${as_svc[@]}" "${door[@]}" -s reload
else
    say "starting nginx on $LISTEN as $SVC_USER"
    # Its own output goes to its log: a daemon must not keep the caller's pipes open.
    "${as_door[@]}" "${door[@]}" </dev/null >>"$LOGS/nginx-error.log" 2>&1
fi
URL="https://$API_HOST$([ "$PORT" = 443 ] || echo ":$PORT")"
for _ in $(seq 1 100); do
    curl -s --max-time 2 --resolve "$API_HOST:$PORT:${LISTEN%:*}" "$URL/v1/ping" 2>/dev/null | grep -q '"error"' && {
        say "running: API $URL, object storage https://$MEDIA_HOST$([ "$PORT" = 443 ] || echo ":$PORT")"
        say "database $PGDATA (port $PG_PORT), logs in $LOGS; stop with catalog/production/stop.sh"
        exit 0
    }
    sleep 0.1
done
fail "the front door does not answer at $URL (see $LOGS/nginx-error.log)"
