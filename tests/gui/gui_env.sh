# Shared by the window tests: a throw-away home and a process group for the
# bridge host, so the web engine's child processes go with it (source xvfb.sh
# first for these), and the start-up of the real Standalone's end-to-end runs.

make_gui_home() {
    WORK="$(mktemp -d)"
    export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
    mkdir -p "$HOME" && chmod 700 "$HOME"
    export XDG_RUNTIME_DIR="$WORK/run" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    unset XDG_DOCUMENTS_DIR
    # No accessibility bus for the toolkit: nothing here reads it.
    export NO_AT_BRIDGE=1
    GROUP_PID=""
}

# run_in_keyring LOG COMMAND...: starts COMMAND in a session of its own inside a
# private keyring, on this display (the keyring wrapper clears DISPLAY), with its
# output in LOG; its process (group) id is GROUP_PID.
run_in_keyring() {
    local log="$1"; shift
    setsid bash "$HERE/../store/with_keyring.sh" env DISPLAY="$DISPLAY" "$@" >"$log" 2>&1 &
    GROUP_PID=$!
}

stop_group() {
    [ -n "${GROUP_PID:-}" ] || return 0
    kill -TERM -- "-$GROUP_PID" 2>/dev/null || true
    sleep 0.5
    kill -KILL -- "-$GROUP_PID" 2>/dev/null || true
    GROUP_PID=""
}

# The end-to-end runs of the real Standalone. Each script runs twice: first
# outside, where this starts the demo catalog (unless one runs), a private
# display and the private keyring, and runs the script again inside them;
# then inside, where the scenario runs. Usage, at the top of a script:
#   run_standalone_scenario_outside "$0" "$@"   (returns only inside)
run_standalone_scenario_outside() {
    [ -z "${TALLOWMERE_IN_TEST_BUS:-}" ] || return 0
    local script="$1"; shift
    source "$HERE/xvfb.sh"
    STARTED_CATALOG=""
    pgrep -f catalogd >/dev/null || STARTED_CATALOG=1
    bash "$ROOT/catalog/start-demo.sh"
    trap 'stop_xvfb; [ -z "$STARTED_CATALOG" ] || bash "$ROOT/catalog/stop-demo.sh" >/dev/null' EXIT
    start_xvfb
    local status=0
    bash "$ROOT/tests/store/with_keyring.sh" env DISPLAY="$DISPLAY" bash "$script" "$@" || status=$?
    exit "$status"
}

# Inside: a throw-away home, removed on exit with the app's whole process group.
make_standalone_home() {
    WORK="$(mktemp -d)"
    export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
    mkdir -p "$HOME" && chmod 700 "$HOME"
    export NO_AT_BRIDGE=1
    APP_PGID=""
    trap stop_standalone EXIT
}

# A scenario with servers of its own names their stopping in AFTER_APP_STOP: it
# runs once the app is gone, before the home is removed.
stop_standalone() {
    [ -n "$APP_PGID" ] && kill -TERM -- "-$APP_PGID" 2>/dev/null || true
    sleep 0.5
    [ -n "$APP_PGID" ] && kill -KILL -- "-$APP_PGID" 2>/dev/null || true
    [ -z "${AFTER_APP_STOP:-}" ] || "$AFTER_APP_STOP"
    rm -rf "$WORK"
}

standalone_window() { xdotool search --onlyvisible --name '^Tallowmere$' 2>/dev/null | tail -1; }

# start_standalone APP: starts it in a session of its own, output in
# $WORK/app.log, and waits up to 30 s for its window and 5 s more for the page
# to load and ask for the account. Fails when no window appears.
start_standalone() {
    setsid "$1" >"$WORK/app.log" 2>&1 &
    APP_PGID=$!
    for _ in $(seq 60); do
        [ -n "$(standalone_window)" ] && break
        sleep 0.5
    done
    [ -n "$(standalone_window)" ] || return 1
    sleep 5
}
