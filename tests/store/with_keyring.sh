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
trap 'kill "${keyring_pid:-0}" 2>/dev/null || true; rm -rf "$keyring_home"' EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# --unlock reads the password from standard input and creates the login keyring.
eval "$(printf 'tallowmere-test' | gnome-keyring-daemon --unlock --components=secrets)"
keyring_pid="${GNOME_KEYRING_PID:-}"
export GNOME_KEYRING_CONTROL
unset DISPLAY WAYLAND_DISPLAY
"$@"
