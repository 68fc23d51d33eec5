#!/usr/bin/env bash
# A new user signs up in the real Standalone against the bundled catalog service,
# typing into the page like a person would. Passes when the sign-in token the service
# hands out reaches the (private) keyring and appears in no file under the home
# folder and not in the app's output.
# Usage: sign_up_e2e.sh STANDALONE
set -euo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"

# The scenario runs inside the private keyring, so the token can be looked up there.
if [ -z "${TALLOWMERE_IN_TEST_BUS:-}" ]; then
    source "$HERE/xvfb.sh"
    started_catalog=""
    if ! pgrep -f catalogd >/dev/null; then started_catalog=1; fi
    bash "$ROOT/catalog/start-demo.sh"
    trap 'stop_xvfb; [ -z "$started_catalog" ] || bash "$ROOT/catalog/stop-demo.sh" >/dev/null' EXIT
    start_xvfb
    status=0
    bash "$ROOT/tests/store/with_keyring.sh" env DISPLAY="$DISPLAY" bash "$0" "$APP" || status=$?
    exit "$status"
fi

WORK="$(mktemp -d)"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME" && chmod 700 "$HOME"
export NO_AT_BRIDGE=1
APP_PGID=""
cleanup() {
    [ -n "$APP_PGID" ] && kill -TERM -- "-$APP_PGID" 2>/dev/null || true
    sleep 0.5
    [ -n "$APP_PGID" ] && kill -KILL -- "-$APP_PGID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
say() { echo "sign-up: $*"; }

setsid "$APP" >"$WORK/app.log" 2>&1 &
APP_PGID=$!

window() { xdotool search --onlyvisible --name '^Tallowmere$' 2>/dev/null | tail -1; }

for _ in $(seq 60); do
    [ -n "$(window)" ] && break
    sleep 0.5
done
[ -n "$(window)" ] || { say "no window appeared"; cat "$WORK/app.log"; exit 1; }
# The page needs a moment to load, ask for the account and show the sign-in form.
sleep 5

# The sign-in card is centred; its "Create an account" link sits below its middle.
# Switching to the sign-up form puts the focus in its email field.
email="e2e$(date +%s%N | tail -c 7)@example.test"
password="correct horse battery staple"
w="$(window)"
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove --window "$w" $((WIDTH / 2 + 39)) $((HEIGHT / 2 + 152)) click 1
sleep 1.5
xdotool type --delay 15 "$email"
xdotool key Tab
xdotool type --delay 15 "$password"
xdotool key Tab
xdotool type --delay 15 "$password"
xdotool key Return

# Once the service accepts the account, the page hands its token to the native side,
# which keeps it in the keyring.
token=""
for _ in $(seq 60); do
    token="$(secret-tool lookup application Tallowmere account token 2>/dev/null || true)"
    [ -n "$token" ] && break
    sleep 0.5
done
if [ -z "$token" ]; then
    import -window root "${SIGN_UP_SCREENSHOT:-$WORK/screen.png}" 2>/dev/null || true
    say "no token reached the keyring"
    cat "$WORK/app.log"
    exit 1
fi
say "the keyring holds a token of ${#token} characters"
sleep 2 # whatever the page saves after signing in has been written by now

if grep -rlF -- "$token" "$HOME" 2>/dev/null; then
    say "the token was found in the files above"
    exit 1
fi
if grep -qF -- "$token" "$WORK/app.log"; then
    say "the token was written to the app's output"
    exit 1
fi
say "the token is in no file under the home folder and not in the app's output"
