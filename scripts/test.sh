#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test group:
# C++ unit tests, the Standalone smoke test and the LV2 host check (CTest),
# then each group in scripts/test.d (front-end, catalog service, ...), then
# the benchmarks with a short run so their figures appear in the log.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TALLOWMERE_BUILD_DIR:-$ROOT/build}"
cd "$ROOT"

started=$(date +%s)
failed=()
step() { echo; echo "==== $* ===="; }

step "set-up"
bash scripts/setup.sh || { echo "set-up failed"; exit 1; }

step "build"
t0=$(date +%s)
bash scripts/build.sh || { echo "build failed"; exit 1; }
echo "build took $(( $(date +%s) - t0 )) s"

step "C++ tests, Standalone smoke test, LV2 host check, display tests"
# Tests whose figures matter beyond pass or fail add them here.
export TALLOWMERE_FIGURES_LOG="$BUILD/figures.log"
: >"$TALLOWMERE_FIGURES_LOG"
ctest --test-dir "$BUILD" --output-on-failure -j2 | tee "$BUILD/ctest.log" || failed+=("ctest")
grep -E "tests passed|tests failed" "$BUILD/ctest.log" || true

for group in scripts/test.d/*.sh; do
    step "$(basename "$group" .sh)"
    bash "$group" || failed+=("$(basename "$group" .sh)")
done

step "benchmarks (short runs)"
for bench in "$BUILD"/bench/tallowmere_bench_*; do
    [ -x "$bench" ] || continue
    "$bench" --benchmark_min_time=0.2 || failed+=("$(basename "$bench")")
done

step "host citizenship (a loaded instance in a real LV2 host)"
bash bench/host_citizen.sh "$BUILD" || failed+=("host_citizen")

step "figures from the display tests"
cat "$TALLOWMERE_FIGURES_LOG"

echo
echo "==== summary: $(( $(date +%s) - started )) s ===="
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all test groups passed"
