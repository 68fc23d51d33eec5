#!/usr/bin/env bash
# Sanitizer runs, built with clang apart from the main build: a short libFuzzer run of
# each fuzz target over its seed corpus (address + undefined-behaviour sanitizers), and
# the ThreadSanitizer stress run of the preview player, and instances made and destroyed
# on several threads (store, pools, token read, stretch thread) under AddressSanitizer and
# ThreadSanitizer, once with a secret service and once with none.
#   FUZZ_SECONDS  most time per fuzz target (default 30); TSAN_SECONDS  stress time (default 4)
# A long run of one target: build-fuzz/fuzz_decode_sound -runs=1000000 fuzz/corpus/decode_sound
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${TALLOWMERE_BUILD_DIR:-$ROOT/build}"
say() { echo "test(sanitizers): $*"; }
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
t0=$(date +%s)

configure() { # dir sanitizer
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$ROOT/fuzz" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
        -DCMAKE_CXX_COMPILER=clang++-14 -DTALLOWMERE_SANITIZER="$2" -DTALLOWMERE_MAIN_BUILD="$BUILD" \
        "${launcher[@]}" >/dev/null
    cmake --build "$1" -j2 >/dev/null
}

say "building the fuzz targets"
configure "$BUILD/fuzz" fuzz
say "building the ThreadSanitizer stress runs"
configure "$BUILD/tsan" thread
say "building the AddressSanitizer lifecycle run"
configure "$BUILD/asan" address
say "built in $(( $(date +%s) - t0 )) s"

# A fixed seed and run count make the short runs the same on every machine; the time
# limit only cuts a slow machine's run short. Inputs that once failed stay in the corpora.
declare -A runs=([decode_sound]=4000 [midi_sequence]=80000 [state_blob]=150000 [resource_path]=300000)
passed=0; failed=0
for target in decode_sound midi_sequence state_blob resource_path; do
    work=$(mktemp -d)
    cp "$ROOT/fuzz/corpus/$target"/* "$work/"
    mode=(-seed=1 -runs="${runs[$target]}" -max_total_time="${FUZZ_SECONDS:-30}" "$work")
    if "$BUILD/fuzz/fuzz_$target" -rss_limit_mb=2048 -timeout=10 \
            -artifact_prefix="$BUILD/fuzz/crash-$target-" "${mode[@]}" >"$BUILD/fuzz/$target.log" 2>&1; then
        say "fuzz_$target: $(grep -Eo 'Done [0-9]+ runs.*|Executed .*' "$BUILD/fuzz/$target.log" | tail -1)"
        passed=$((passed + 1))
    else
        tail -40 "$BUILD/fuzz/$target.log"
        say "fuzz_$target FAILED (artifact under $BUILD/fuzz/)"
        failed=$((failed + 1))
    fi
    rm -rf "$work"
done

if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$BUILD/tsan/tallowmere_tsan_stress" "${TSAN_SECONDS:-4}" \
        >"$BUILD/tsan/stress.log" 2>&1; then
    say "$(tail -1 "$BUILD/tsan/stress.log")"
    passed=$((passed + 1))
else
    tail -60 "$BUILD/tsan/stress.log"
    say "ThreadSanitizer stress run FAILED"
    failed=$((failed + 1))
fi

# Instances come and go on three threads; with the private keyring's secret service, and
# with no session bus at all.
for san in asan tsan; do
    for bus in keyring none; do
        log="$BUILD/$san/lifecycle-$bus.log"
        home="$(mktemp -d)"
        run=(env HOME="$home" "$BUILD/$san/tallowmere_lifecycle_stress" "${LIFECYCLE_SECONDS:-4}" 3)
        if [ "$bus" = keyring ]; then run=(bash "$ROOT/tests/store/with_keyring.sh" "${run[@]}"); else run=(env -u DBUS_SESSION_BUS_ADDRESS "${run[@]}"); fi
        # GLib and libsecret keep some allocations for the process's life: leaks are not
        # what this run looks for.
        if ASAN_OPTIONS="detect_leaks=0" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/fuzz/tsan-glib.supp" \
                "${run[@]}" >"$log" 2>&1; then
            say "$san, secret service $bus: $(tail -1 "$log")"
            passed=$((passed + 1))
        else
            tail -60 "$log"
            say "lifecycle run under $san (secret service $bus) FAILED"
            failed=$((failed + 1))
        fi
        rm -rf "$home"
    done
done

say "$(( $(date +%s) - t0 )) s"
echo "sanitizers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
