#!/usr/bin/env bash
# Starts the demo catalog service in the background on the real host names, generating the demo
# library on first run. Idempotent: when the service already runs, it only says where.
#   Settings (environment): TALLOWMERE_CATALOG_DATA (data folder, default catalog/data),
#   TALLOWMERE_CATALOG_LISTEN (default 127.0.0.1:443), TALLOWMERE_CATALOG_LIBRARY_SIZE (default 300),
#   TALLOWMERE_CATALOG_SCALE_SIZE (e.g. 100000 for the load-test catalog), and the others in README.md.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PY=/usr/bin/python3
DATA="${TALLOWMERE_CATALOG_DATA:-$HERE/data}"
LISTEN="${TALLOWMERE_CATALOG_LISTEN:-127.0.0.1:443}"
export TALLOWMERE_CATALOG_DATA="$DATA" TALLOWMERE_CATALOG_LISTEN="$LISTEN"
PIDFILE="$DATA/catalog.pid"
LOG="$DATA/catalog.log"
API_HOST=$(cd "$HERE" && $PY -c 'from catalogd import config; print(config.DEFAULT_API_HOST)')
MEDIA_HOST=$(cd "$HERE" && $PY -c 'from catalogd import config; print(config.DEFAULT_MEDIA_HOST)')
PORT="${LISTEN##*:}"
URL="https://$API_HOST$([ "$PORT" = 443 ] || echo ":$PORT")"
say() { echo "catalog: $*"; }

running_pid() {
    [ -f "$PIDFILE" ] || return 1
    local pid
    pid=$(cat "$PIDFILE")
    [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q "catalogd" \
        && { echo "$pid"; return 0; }
    return 1
}

answers() {  # the service answers with one of its own JSON errors when asked without a token
    curl -s --max-time 3 "$URL/v1/ping" 2>/dev/null | grep -q '"error"'
}

if pid=$(running_pid); then
    say "already running (pid $pid): $URL and https://$MEDIA_HOST"
    exit 0
fi
if answers; then
    say "a catalog service already answers at $URL"
    exit 0
fi

cert="${TALLOWMERE_CATALOG_CERT:-/etc/tallowmere/catalog-tls/cert.pem}"
key="${TALLOWMERE_CATALOG_KEY:-/etc/tallowmere/catalog-tls/key.pem}"
if [ ! -r "$cert" ] || [ ! -r "$key" ]; then
    say "no readable TLS certificate at $cert / $key"
    say "run the set-up first: sudo bash scripts/setup.sh (or sudo bash scripts/setup.d/catalog.sh)"
    exit 1
fi

mkdir -p "$DATA"
if [ ! -f "$DATA/catalog.sqlite3" ]; then
    say "generating the demo library into $DATA (first run; about a minute)"
fi
(cd "$HERE" && $PY -m catalogd ensure)

launcher=()
if [ "$(id -u)" -ne 0 ] && [ "$PORT" -lt 1024 ]; then
    if command -v authbind >/dev/null && [ -x "/etc/authbind/byport/$PORT" ]; then
        launcher=(authbind --deep)
    else
        say "port $PORT needs root or authbind (the set-up grants it to the user who ran it through sudo)"
        exit 1
    fi
fi
cd "$HERE"
nohup setsid "${launcher[@]}" $PY -m catalogd serve >>"$LOG" 2>&1 < /dev/null &
echo $! > "$PIDFILE"

for _ in $(seq 1 100); do
    if answers; then
        say "running (pid $(cat "$PIDFILE")): API $URL, object storage https://$MEDIA_HOST, listening on $LISTEN"
        say "data in $DATA, log in $LOG; stop it with catalog/stop-demo.sh"
        exit 0
    fi
    if ! running_pid >/dev/null; then
        say "the service stopped during start; the end of $LOG:"
        tail -n 5 "$LOG" >&2
        rm -f "$PIDFILE"
        exit 1
    fi
    sleep 0.2
done
say "the service started (pid $(cat "$PIDFILE")) but $URL does not answer; is $API_HOST in /etc/hosts? (see README.md)"
exit 1
