#!/usr/bin/env bash
# Stops the production form started by start.sh: nginx, the API workers and PostgreSQL, each found by
# its own pid file (nothing else is touched). The database and logs stay for the next start.
#   TALLOWMERE_PROD_STATE: as for start.sh (default catalog/production-data).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
STATE="${TALLOWMERE_PROD_STATE:-$HERE/../production-data}"
RUN="$STATE/run"
say() { echo "catalog(production): $*"; }

stop_pid() {  # stop_pid NAME PIDFILE WORD SIGNAL
    local pid
    [ -f "$2" ] || { say "$1 not running"; return 0; }
    pid=$(cat "$2")
    if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q "$3"; then
        kill "-$4" "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do [ -e "/proc/$pid" ] || break; sleep 0.1; done
        say "$1 stopped (pid $pid)"
    else
        say "$1 not running (stale pid file)"
    fi
    rm -f "$2"
}
stop_pid nginx "$RUN/api/nginx.pid" nginx QUIT
stop_pid "API workers" "$RUN/api/api.pid" catalogd TERM

if [ -f "$STATE/pg/postmaster.pid" ]; then
    owner=$(stat -c %U "$STATE/pg")
    if [ "$(id -u)" -eq 0 ] && [ "$owner" != root ]; then
        setpriv --reuid="$owner" --regid="$owner" --init-groups --reset-env \
            /usr/lib/postgresql/15/bin/pg_ctl -D "$STATE/pg" -m fast -w stop >/dev/null && say "PostgreSQL stopped"
    else
        /usr/lib/postgresql/15/bin/pg_ctl -D "$STATE/pg" -m fast -w stop >/dev/null && say "PostgreSQL stopped"
    fi
else
    say "PostgreSQL not running"
fi
