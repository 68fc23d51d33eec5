#!/usr/bin/env bash
# Back the next day, in the real Standalone with its audio on a JACK server: a new
# user likes a loop, puts it in a new collection, downloads it and ends on the
# "Likes" view, then quits through the window's close button. Started again, the
# user is still signed in (the token comes from the keyring), the window opens at
# its place ("Likes", whose first row plays the loop), and the collection holds the
# loop. Then, with the catalog service stopped, the downloaded loop plays from
# "Downloaded"; started once more without the service, the offline library plays
# the loop and drags its file.
# Prints the figure of a signed-in start to the home page drawn.
# Usage: next_day_e2e.sh STANDALONE   (JOURNEY_SHOTS=dir keeps screenshots)
set -euo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
source "$HERE/gui_env.sh"
run_standalone_scenario_outside "$0" "$@"
make_standalone_home
scenario_output next-day "${JOURNEY_SHOTS:-}"
source "$HERE/jack_env.sh"
source "$HERE/journey_env.sh"
start_jack next-day
restart_catalog() { bash "$ROOT/catalog/start-demo.sh" >/dev/null; }
after_stop() { stop_jack; restart_catalog; }
AFTER_APP_STOP=after_stop

PACK_NAME="Lo-Fi Sunday"
catalog_reader
pick_loop "$PACK_NAME" "Bass Loop"
say "the loop: “$LOOP_NAME”"

# The first day, short: like, collect, download, end on "Likes".
start_standalone "$APP" || fail "no window appeared"
w="$(standalone_window)"
sign_up_new_user "$w"
dismiss_announcements "$w"
open_pack_sound "$w" "$PACK_NAME" "$LOOP_NAME"
# Played once, stopped with a second click, downloaded with the row's button (if
# previewing has not fetched it already) and liked from the detail panel.
click_at "$w" "$ROW_X" "$ROW1_Y"
sleep 1.5
click_at "$w" "$ROW_X" "$ROW_Y"
LIBRARY="$HOME/Documents/Tallowmere/Library"
wait_for_file "$LIBRARY" "$LOOP_FILE" 3 >/dev/null || click_at "$w" "$ROW_DOWNLOAD_X" "$ROW_Y"
downloaded="$(wait_for_file "$LIBRARY" "$LOOP_FILE" 30)" || fail "the loop was not downloaded"
click_at "$w" "$PANEL_LIKE_X" "$PANEL_LIKE_Y"
sleep 0.5
add_to_new_collection "$w" "Night drive"
click_at "$w" "$SIDEBAR_X" "$SIDEBAR_LIKES_Y"
sleep 2
shot 1-likes-before-quitting

# quit_app: the close button (×) at the left of the window's title bar, then up
# to 40 s for the program to end.
quit_app() {
    local frame each
    for each in $(xdotool search --name '^Tallowmere$'); do
        eval "$(xdotool getwindowgeometry --shell "$each")"
        [ "$HEIGHT" -gt 770 ] && frame="$each"
    done
    [ -n "${frame:-}" ] || fail "no window frame to close"
    xdotool mousemove --window "$frame" 19 16 click 1
    local asked
    asked=$(date +%s%N)
    for _ in $(seq 400); do kill -0 "$APP_PGID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$APP_PGID" 2>/dev/null && fail "the app did not quit from its close button"
    say "quit in $(( ($(date +%s%N) - asked) / 1000000 )) ms"
    APP_PGID=""
}
quit_app
say "quit through the close button"

# plays_the_loop NAME X Y: a click there plays the loop (its recording lines up
# with the source file at its own tempo and pitch); it ends within the recording.
plays_the_loop() {
    record_around "$1" 7 click_at "$(standalone_window)" "$2" "$3"
    check_heard "$1" "the loop: tempo 1 ± 0.01, cents 0 ± 5, onsets ≥ 0.5" \
        'abs(r["tempo"] - 1) <= 0.01 and abs(r["cents"]) <= 5 and r["onsets"] >= 0.5'
}

launched=$(date +%s%N)
start_standalone_watched "$APP" "$launched" || fail "no window appeared the next day"
figure "a signed-in start to the window drawn at its place: $SETTLED s (from starting the program)"
shot 2-next-day
[ -n "$(keyring_token)" ] || fail "the token is gone from the keyring"
plays_the_loop liked "$ROW_X" "$LIKES_ROW1_Y"
say "still signed in, back on “Likes”, and the liked loop plays"
click_at "$(standalone_window)" "$SIDEBAR_X" "$SIDEBAR_COLLECTION_Y"
sleep 2
shot 3-collection
plays_the_loop collected "$ROW_X" "$LIKES_ROW1_Y"
say "the collection holds the loop"

# Offline: the service stops under the running app; "Downloaded" still lists the
# loop, and it plays from the library.
bash "$ROOT/catalog/stop-demo.sh" >/dev/null
click_at "$(standalone_window)" "$SIDEBAR_X" "$SIDEBAR_DOWNLOADED_Y"
sleep 2
shot 4-offline-downloaded
plays_the_loop offline "$ROW_X" "$LIKES_ROW1_Y"
say "with the service stopped, the downloaded loop plays from the library"

# A start with the service still stopped opens the offline library: the loop is
# its only sound, a click plays it and a drag delivers its file.
quit_app
start_standalone "$APP" || fail "no window appeared offline"
shot 5-offline-library
plays_the_loop offline-library "$ROW_X" "$OFFLINE_ROW1_Y"
dropped="$(drag_to_target "$(standalone_window)" "$ROW_X" "$OFFLINE_ROW1_Y" offline-drag)"
[ "$dropped" = "$downloaded" ] || fail "the offline library's drag delivered “$dropped”, not the downloaded loop"
say "started offline, the library plays the loop and drags its file"
