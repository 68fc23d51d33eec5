#!/usr/bin/env bash
# Runs the catalog tests: contract, the demo library as the views show it, security, demo-library
# measurements, HTTPS on 443, and the search latency figure over a 100 000-sound catalog. Uses its own
# data folder and private ports; a demo service a developer has running on 443 is only read from.
# Exits non-zero on any failure.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PY=/usr/bin/python3
say() { echo "test(catalog): $*"; }
t0=$(date +%s)

if [ ! -r /etc/tallowmere/ca/rootCA.pem ] || [ ! -r /etc/tallowmere/catalog-tls/key.pem ]; then
    if [ "$(id -u)" -eq 0 ]; then
        say "the local certificate authority is missing; running the catalog set-up"
        bash "$ROOT/scripts/setup.d/catalog.sh"
    else
        say "run the set-up first: sudo bash scripts/setup.sh"
        exit 1
    fi
fi

work=$(mktemp -d /tmp/catalog-tests.XXXXXX)
trap 'rm -rf "$work"' EXIT
export TALLOWMERE_TEST_DATA="$work/data"
size="${TALLOWMERE_TEST_LIBRARY_SIZE:-60}"
scale="${TALLOWMERE_TEST_SCALE:-100000}"
export TALLOWMERE_TEST_LIBRARY_SIZE="$size" TALLOWMERE_TEST_SCALE="$scale"

cd "$ROOT/catalog"
say "generating a $size-sound test library and growing it to $scale sounds"
$PY -m catalogd --data "$TALLOWMERE_TEST_DATA" ensure --size "$size" --scale "$scale"
t1=$(date +%s)

status=0
(cd tests && $PY -W ignore::ResourceWarning timing.py test_contract test_demo test_security test_limits test_library test_tls443) || status=1
t2=$(date +%s)
(cd tests && $PY -W ignore::ResourceWarning latency.py) || status=1
t3=$(date +%s)

say "figures: library $((t1 - t0)) s, tests $((t2 - t1)) s, latency run $((t3 - t2)) s, total $((t3 - t0)) s"
if [ "$status" -ne 0 ]; then say "FAILED"; else say "passed"; fi
exit "$status"
