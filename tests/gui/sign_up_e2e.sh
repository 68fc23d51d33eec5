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
scenario_output sign-up

start_standalone "$APP" || fail "no window appeared"
sign_up_in_page "$(standalone_window)" "e2e$(date +%s%N | tail -c 7)@example.test" "correct horse battery staple"
token="$(keyring_token)"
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
