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
source "$HERE/gui_env.sh"
run_standalone_scenario_outside "$0" "$@"
make_standalone_home
say() { echo "sign-up: $*"; }

start_standalone "$APP" || { say "no window appeared"; cat "$WORK/app.log"; exit 1; }
window() { standalone_window; }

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
