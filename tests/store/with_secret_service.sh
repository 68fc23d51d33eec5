#!/usr/bin/env bash
# Runs a command against a secret service in one of the states a user's desktop can
# be in, each on a private bus (the user's own session is never touched):
#   none        no session bus at all
#   unanswered  a session bus whose secret service is being started and never answers
#   locked      a session bus with a gnome-keyring whose login keyring is locked and
#               whose unlock prompt is never answered (nobody at the screen)
# Usage: with_secret_service.sh MODE command [args...]
set -euo pipefail
mode="$1"
shift

if [ "$mode" = none ]; then
    exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY "$@"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
    # Services the bus started are not its children once it is gone: each one left
    # its pid behind (see below).
    for file in "$work"/*.pid; do [ -e "$file" ] && pids+=("$(cat "$file")"); done
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/services" "$work/data" "$work/run"
chmod 700 "$work/run"

# Activation starts a process that never takes the name: callers wait for the bus's
# activation time-out.
never_answers() {
    printf "[D-BUS Service]\nName=%s\nExec=/bin/sh -c 'echo \$\$ > $work/%s.pid; exec sleep 600 >/dev/null 2>&1'\n" "$1" "$1" \
        > "$work/services/$1.service"
}

if [ "$mode" = unanswered ]; then
    never_answers org.freedesktop.secrets
elif [ "$mode" = locked ]; then
    never_answers org.gnome.keyring.SystemPrompter
fi

cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/run</listen>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/address" 2>/dev/null &
pids+=($!)
disown
for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/address")"
unset DISPLAY WAYLAND_DISPLAY
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"

wait_for_name() {
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && return 0
        sleep 0.05
    done
    return 1
}

if [ "$mode" = locked ]; then
    # First run: make the login keyring with a password and put an entry in it.
    printf 'tallowmere-locked' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    first=$!
    wait_for_name
    printf 'old-token' | secret-tool store --label=Tallowmere application Tallowmere account token
    kill "$first"; wait "$first" 2>/dev/null || true
    # Second run without the password: the keyring stays locked.
    gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
    pids+=($!)
    disown
    wait_for_name
fi

"$@"
