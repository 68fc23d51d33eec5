#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a gnome-keyring-daemon whose
# login keyring is unlocked with a throw-away password, so the store's tests use a real
# secret service without touching the user's own keyring.
set -euo pipefail
if [ -z "${TALLOWMERE_IN_TEST_BUS:-}" ]; then
    export TALLOWMERE_IN_TEST_BUS=1
    exec dbus-run-session -- bash "$0" "$@"
fi

keyring_home="$(mktemp -d)"
keyring_pid=""
cleanup() {
    if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
    rm -rf "$keyring_home"
}
trap cleanup EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# --unlock reads the password from standard input and creates the login keyring;
# --foreground keeps the daemon our own child, so its id is known for the clean-up.
printf 'tallowmere-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    > "$keyring_home/env" 2>/dev/null &
keyring_pid=$!
# Ready once the secret service owns its name on the bus (the daemon may print
# nothing at all in this mode).
for _ in $(seq 300); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
done
set -a
. "$keyring_home/env"
set +a
# One answered request before the command runs: on a busy machine the daemon can own
# its name well before it answers, and the first read under test has a time limit.
timeout 30 secret-tool search application tallowmere-warm-up >/dev/null 2>&1 || true
unset DISPLAY WAYLAND_DISPLAY
"$@"
