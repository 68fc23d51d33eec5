# The Standalone's audio in the end-to-end runs: a JACK server of the run's own
# (dummy driver, 48 kHz, 256-frame blocks), which the Standalone opens because it
# finds no ALSA device, and recordings of what it plays. Source after gui_env.sh,
# inside the scenario (after make_standalone_home).

# start_jack NAME: the server, stopped once the app is gone. Its process threads
# (and those libjack makes for the app and the recorders) run at a real-time
# priority where the system allows it, as a studio's would: otherwise a busy
# machine makes them miss blocks, and a recording loses time.
start_jack() {
    export JACK_DEFAULT_SERVER="tallowmere-$1-$$"
    jackd -R -P 70 -d dummy -r 48000 -p 256 >"$WORK/jack.log" 2>&1 &
    JACK_PID=$!
    FAIL_LOGS="$FAIL_LOGS $WORK/jack.log"
    AFTER_APP_STOP=stop_jack
    for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.2; done
    jack_lsp >/dev/null 2>&1 || fail "JACK did not start"
}
stop_jack() {
    kill "$JACK_PID" 2>/dev/null || true
    wait "$JACK_PID" 2>/dev/null || true
}

# record_around NAME SECONDS COMMAND...: records the Standalone's first output for
# SECONDS into $WORK/NAME.wav while COMMAND runs (0.3 s after the recording starts).
record_around() {
    local name="$1" seconds="$2"; shift 2
    jack_rec -f "$WORK/$name.wav" -d "$seconds" -b 16 Tallowmere:out_1 >"$WORK/$name.rec.log" 2>&1 &
    local rec=$!
    sleep 0.3
    "$@"
    wait "$rec" || fail "recording failed: $(cat "$WORK/$name.rec.log")"
}
