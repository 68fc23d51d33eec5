#!/usr/bin/env bash
# Runs the catalog's contract, security and account-limit tests against its production form
# (PostgreSQL 15, API worker processes, nginx in front), the front door's own checks, and the load
# figures at a bounded size. Starts its own stack on private ports and data folders and stops it on
# exit. Installs its Debian packages when they are missing and it runs as root.
#   TALLOWMERE_PROD_TEST_SCALE: sounds in the test catalog (default 100000; the report's 1 000 000
#   figures come from running tests/loadtest.py by hand, see catalog/README.md).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PY=/usr/bin/python3
say() { echo "test(catalog-production): $*"; }
t0=$(date +%s)

missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$ROOT/scripts/deps/catalog-production.list"
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then say "missing ${missing[*]}: run sudo bash scripts/setup.sh"; exit 1; fi
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ! -r /etc/tallowmere/ca/rootCA.pem ] || [ ! -r /etc/tallowmere/catalog-tls/key.pem ]; then
    if [ "$(id -u)" -eq 0 ]; then bash "$ROOT/scripts/setup.d/catalog.sh"; else say "run sudo bash scripts/setup.sh"; exit 1; fi
fi

free_port() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
work=$(mktemp -d /tmp/catalog-production.XXXXXX)
chmod 0755 "$work"
export TALLOWMERE_CATALOG_DATA="$work/data" TALLOWMERE_PROD_STATE="$work/state"
export TALLOWMERE_PROD_LISTEN="127.0.0.1:$(free_port)" TALLOWMERE_PROD_API_PORT="$(free_port)"
export TALLOWMERE_PROD_PG_PORT="$(free_port)" TALLOWMERE_PROD_WORKERS="${TALLOWMERE_PROD_WORKERS:-3}"
export TALLOWMERE_CATALOG_LIBRARY_SIZE="${TALLOWMERE_TEST_LIBRARY_SIZE:-60}"
export TALLOWMERE_CATALOG_SCALE_SIZE="${TALLOWMERE_PROD_TEST_SCALE:-100000}"
# The tests sign up many accounts from one address and check the 426 answer against this minimum.
export TALLOWMERE_PROD_API_FLAGS="--min-app-version 1.0.0 --signup-limit 100000"
export TALLOWMERE_PROD_SIGNUP_RATE=50r/s TALLOWMERE_PROD_SIGNUP_BURST=100
cleanup() {
    bash "$ROOT/catalog/production/stop.sh" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

say "starting the production form ($TALLOWMERE_CATALOG_LIBRARY_SIZE-sound library grown to $TALLOWMERE_CATALOG_SCALE_SIZE)"
bash "$ROOT/catalog/production/start.sh"
t1=$(date +%s)

status=0
cd "$ROOT/catalog/tests"
export TALLOWMERE_TEST_FORM=production TALLOWMERE_TEST_PROD_STATE="$TALLOWMERE_PROD_STATE"
$PY -W ignore::ResourceWarning timing.py test_contract test_security test_limits test_production || status=1
t2=$(date +%s)
$PY -W ignore::ResourceWarning loadtest.py --quick || status=1
t3=$(date +%s)

say "figures: start (library, database load, workers) $((t1 - t0)) s, tests $((t2 - t1)) s, load figures $((t3 - t2)) s, total $((t3 - t0)) s"
if [ "$status" -ne 0 ]; then say "FAILED"; else say "passed"; fi
exit "$status"
