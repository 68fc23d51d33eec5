# Shared by the tests that run the bridge host: a throw-away home and a process
# group for the host, so the web engine's child processes go with it.
# Source this file after xvfb.sh.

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
