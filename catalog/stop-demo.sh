#!/usr/bin/env bash
# Stops the demo catalog service started by start-demo.sh (only that process, found by its pid file).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
DATA="${TALLOWMERE_CATALOG_DATA:-$HERE/data}"
PIDFILE="$DATA/catalog.pid"
if [ ! -f "$PIDFILE" ]; then
    echo "catalog: not running (no $PIDFILE)"
    exit 0
fi
pid=$(cat "$PIDFILE")
if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q "catalogd"; then
    kill -TERM "$pid"
    for _ in $(seq 1 50); do
        [ -e "/proc/$pid" ] || break
        sleep 0.1
    done
    echo "catalog: stopped (pid $pid)"
else
    echo "catalog: not running (stale pid file)"
fi
rm -f "$PIDFILE"
