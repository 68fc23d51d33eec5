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
# $WORK/app.log, and waits up to 90 s for its window (a fresh machine's first
# start, right after the demo catalog generated its library, once took over 30 s)
# and 5 s more for the page to load and ask for the account. Fails when no
# window appears.
start_standalone() {
    setsid "$1" >"$WORK/app.log" 2>&1 &
    APP_PGID=$!
    wait_for_main_window 900 || return 1
    sleep 5
}

# wait_for_main_window TENTHS: the toolkit maps a small window of the same name
# first and the main one after it, so only a window at least 600 px wide counts;
# sets w to it. Fails after TENTHS tenths of a second, or when the app is gone.
wait_for_main_window() {
    local width=0
    w=""
    for _ in $(seq "$1"); do
        w="$(standalone_window)"
        [ -n "$w" ] && width="$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | sed -n 's/^WIDTH=//p')"
        [ "${width:-0}" -ge 600 ] && return 0
        kill -0 "$APP_PGID" 2>/dev/null || { echo "the app ended before its window appeared" >&2; return 1; }
        sleep 0.1
    done
    return 1
}

# A scenario's messages and screenshots: `scenario_output NAME [SHOTS_DIR]`
# names the lines it prints and where screenshots go (none without a folder);
# fail prints the app's log and any files in FAIL_LOGS, and exits 1.
scenario_output() { SCENARIO="$1"; SHOTS="${2:-}"; FAIL_LOGS=""; }
say() { echo "$SCENARIO: $*"; }
shot() { [ -z "$SHOTS" ] || { mkdir -p "$SHOTS"; import -window root "$SHOTS/$1.png" 2>/dev/null || true; }; }
fail() {
    say "$*"
    shot failed
    # shellcheck disable=SC2086
    cat "$WORK/app.log" $FAIL_LOGS 2>/dev/null || true
    exit 1
}

# A second account of the demo catalog, on a device of its own, for reading the
# catalog's facts: sets CATALOG and READER_TOKEN and defines `api`.
catalog_reader() {
    CATALOG="https://catalog.tallowmere.test"
    READER_TOKEN="$(api -H 'Content-Type: application/json' -d "{\"name\":\"Reader\",\"email\":\"reader$(date +%s%N | tail -c 7)@example.test\",\"password\":\"correct horse battery staple\",\"deviceName\":\"e2e\"}" "$CATALOG/v1/auth/signup" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')"
    [ -n "$READER_TOKEN" ] || fail "the catalog gave the reader no token"
}
api() { curl -s --max-time 10 -H "X-Device-Id: e2e-reader" -H "X-App-Version: 0.4.0" -H "X-Device-OS: e2e" "$@"; }

# sign_up_in_page WINDOW EMAIL PASSWORD: the sign-in card is centred and its
# "Create an account" link sits below its middle; switching to the sign-up form
# puts the focus in its email field.
sign_up_in_page() {
    local w="$1" email="$2" password="$3"
    eval "$(xdotool getwindowgeometry --shell "$w")"
    xdotool mousemove --window "$w" $((WIDTH / 2 + 39)) $((HEIGHT / 2 + 152)) click 1
    sleep 1.5
    xdotool type --delay 15 "$email"
    xdotool key Tab
    xdotool type --delay 15 "$password"
    xdotool key Tab
    xdotool type --delay 15 "$password"
    xdotool key Return
}

# Once the service accepts the account, the page hands its token to the native
# side, which keeps it in the keyring: prints it, or nothing after 30 s.
keyring_token() {
    local token=""
    for _ in $(seq 60); do
        token="$(secret-tool lookup application Tallowmere account token 2>/dev/null || true)"
        [ -n "$token" ] && break
        sleep 0.5
    done
    echo "$token"
}

# A new account signed up through the page, on home once the page has loaded it.
sign_up_new_user() {
    sign_up_in_page "$1" "e2e$(date +%s%N | tail -c 7)@example.test" "correct horse battery staple"
    [ -n "$(keyring_token)" ] || fail "no token reached the keyring"
    sleep 4
}

# The demo catalog's three announcements sit above the content; each "✕" in the
# first one's place dismisses the next, and the content moves back up.
dismiss_announcements() {
    for _ in 1 2 3; do
        xdotool mousemove --window "$1" 1165 83 click 1
        sleep 0.7
    done
}
