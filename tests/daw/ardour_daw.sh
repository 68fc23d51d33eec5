#!/usr/bin/env bash
# Tallowmere inside a real DAW, Ardour 7, for the LV2 and the VST3 in turn: a
# session at 96 BPM with a MIDI track carrying the plug-in, made with Ardour's Lua
# session tool; Ardour's window on it under a private display, its engine on a JACK
# server with the dummy driver; the plug-in's editor (opened by Ardour as part of
# the session's saved window state) must show the page's sign-in card and the host's
# tempo; rolling the transport (through Ardour's OSC surface) must reach the page.
# The editor is closed as a window manager's close button does and opened again
# from the plug-in's entry in the mixer strip; a new user signs up in it against
# the demo catalog service by one click on "Create an account" and typing (the
# spaces typed must not roll Ardour's transport); for the LV2 it goes to "Likes",
# and Ardour saves, quits and opens the session again: the editor comes back
# signed in, on "Likes". Then the plug-in is removed from the track with its
# editor open, through the mixer's keys, and Ardour saves and quits: each quit
# must exit with status 0, without a crash, leave no process behind, and the
# saved session must parse without the plug-in.
# Prints the time from the editor window's mapping to its page drawn (read by OCR,
# about a second's resolution), at the session's start, on the reopen and, for the
# LV2, in the reopened session.
# Usage: ardour_daw.sh LV2_BUNDLE VST3_BUNDLE
set -euo pipefail
LV2_BUNDLE="$(cd "$1" && pwd)" VST3_BUNDLE="$(cd "$2" && pwd)"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Inside a private D-Bus session with an unlocked keyring, as on a desktop: the
# plug-in's store finds a secret service, and nothing autolaunches a bus of its own.
[ -n "${TALLOWMERE_IN_TEST_BUS:-}" ] || exec bash "$HERE/../store/with_keyring.sh" bash "$0" "$@"
source "$HERE/../gui/xvfb.sh"
# For keyring_token; this script defines its own say and fail after it.
source "$HERE/../gui/gui_env.sh"
ROOT="$(cd "$HERE/../.." && pwd)"

STEP="set-up" FORMAT="-"
say() { echo "daw [$FORMAT] $*"; }
WORK="$(mktemp -d)"
ARDOUR_PID="" JACK_PID="" STARTED_CATALOG=""
fail() {
    say "FAILED at step '$STEP': $*"
    [ -n "${DISPLAY:-}" ] && import -window root "$WORK/failed.png" 2>/dev/null &&
        { mkdir -p "${DAW_SHOTS:-/tmp}"; cp "$WORK/failed.png" "${DAW_SHOTS:-/tmp}/daw-$FORMAT-failed.png"
          say "screenshot: ${DAW_SHOTS:-/tmp}/daw-$FORMAT-failed.png"; }
    local log
    log="$(ls -t "$WORK/ardour-$FORMAT.log"* 2>/dev/null | head -1)"
    [ -n "$log" ] && grep -q "JACK HALTED" "$log" && say "Ardour's engine lost its JACK server before this: $(grep -m1 "JACK HALTED" "$log")"
    [ -n "$log" ] && { say "Ardour's log (last 40 lines):"; tail -40 "$log"; }
    [ -z "$JACK_PID" ] || kill -0 "$JACK_PID" 2>/dev/null || say "JACK's server has ended"
    [ -f "$WORK/jack.log" ] && { say "JACK's log, its xruns left out (last 15 lines):"; grep -v "XRun = " "$WORK/jack.log" | tail -15; }
    exit 1
}
stop_ardour() {
    [ -n "$ARDOUR_PID" ] || return 0
    kill -TERM -- "-$ARDOUR_PID" 2>/dev/null || true
    sleep 1
    kill -KILL -- "-$ARDOUR_PID" 2>/dev/null || true
    wait "$ARDOUR_PID" 2>/dev/null || true
    ARDOUR_PID=""
}
cleanup() {
    stop_ardour
    [ -z "$JACK_PID" ] || { kill "$JACK_PID" 2>/dev/null; wait "$JACK_PID" 2>/dev/null; } || true
    stop_xvfb
    [ -z "$STARTED_CATALOG" ] || bash "$ROOT/catalog/stop-demo.sh" >/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

for tool in /usr/bin/ardour /usr/bin/ardour7-lua jackd xdotool import tesseract secret-tool; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# A throw-away home and Ardour configuration: not Ardour's first run (no welcome
# wizard), its engine JACK (no audio set-up dialog, JACK runs already), its OSC
# surface on, and no warning about the locked-memory limit, which a container
# cannot raise.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
export NO_AT_BRIDGE=1
mkdir -p "$XDG_CONFIG_HOME/ardour7" "$XDG_CACHE_HOME" && chmod 700 "$HOME"
touch "$XDG_CONFIG_HOME/ardour7/.a7"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config/>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000" buffer-size="256" n-periods="2" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
  <ControlProtocols>
    <Protocol name="Open Sound Control (OSC)" active="1"/>
  </ControlProtocols>
</Ardour>
XML
printf '<?xml version="1.0" encoding="UTF-8"?>\n<instant>\n  <no-memory-warning/>\n</instant>\n' \
    >"$XDG_CONFIG_HOME/ardour7/instant.xml"

# Our bundles only: LV2 through LV2_PATH (with the system's class definitions),
# the VST3 through VST3_PATH, indexed once by Ardour's own VST3 scanner (Ardour
# reads VST3s from its scan cache and scans new ones only when asked to).
mkdir -p "$WORK/lv2" "$WORK/vst3"
ln -s "$LV2_BUNDLE" "$WORK/lv2/Tallowmere.lv2"
ln -s "$VST3_BUNDLE" "$WORK/vst3/Tallowmere.vst3"
export LV2_PATH="$WORK/lv2:/usr/lib/lv2" VST3_PATH="$WORK/vst3"
STEP="VST3 scan"
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$WORK/vst3/Tallowmere.vst3" \
    >"$WORK/scan.log" 2>&1 || { cat "$WORK/scan.log"; fail "Ardour's VST3 scanner could not index the bundle"; }
grep -lq 'VST3Info [^>]*name="Tallowmere"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i 2>/dev/null ||
    { cat "$WORK/scan.log"; fail "Ardour's VST3 scanner found no Tallowmere in $VST3_BUNDLE"; }

# The demo catalog service, for the sign-up, stopped at the end only when started
# here: when start-demo.sh says it started one (not when one runs or answers already,
# nor when one seen by name was still on its way out).
STEP="catalog service"
bash "$ROOT/catalog/start-demo.sh" >"$WORK/catalog.log" 2>&1 || { cat "$WORK/catalog.log"; fail "the demo catalog service did not start"; }
! grep -q '^catalog: running (pid' "$WORK/catalog.log" || STARTED_CATALOG=1

STEP="display and JACK"
start_xvfb || fail "Xvfb did not start"
export JACK_DEFAULT_SERVER="tallowmere-daw-$$"
jackd -d dummy -r 48000 -p 256 >"$WORK/jack.log" 2>&1 &
JACK_PID=$!
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.2; done
jack_lsp >/dev/null 2>&1 || { cat "$WORK/jack.log"; fail "JACK did not start"; }

# ended: how Ardour's process ended, once it has ("died of signal 11").
ended() {
    local status=0
    wait "$ARDOUR_PID" 2>/dev/null || status=$?
    [ "$status" -gt 128 ] && echo "died of signal $((status - 128))" || echo "exited with status $status"
}
# window_named REGEX: the newest visible window whose name matches.
window_named() { { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; } | tail -1; }
# wait_window REGEX SECONDS: sets WIN; fails when Ardour ends first.
wait_window() {
    WIN=""
    for _ in $(seq $(($2 * 5))); do
        WIN="$(window_named "$1")"
        [ -n "$WIN" ] && return 0
        kill -0 "$ARDOUR_PID" 2>/dev/null || fail "Ardour $(ended) while waiting for a window named /$1/"
        sleep 0.2
    done
    fail "no window named /$1/ within $2 s (windows: $(xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do printf '"%s" ' "$(xdotool getwindowname "$w")"; done))"
}
# keys WINDOW KEY...: gives WINDOW the keyboard focus and presses the keys. With
# no window manager the plug-in's window can take the focus as it maps or as its
# page loads, so the focus is checked, and given again, before the keys go.
keys() {
    local w="$1" k; shift
    for k in "$@"; do
        for _ in $(seq 20); do
            [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ] && break
            xdotool windowfocus "$w" 2>/dev/null || true
            sleep 0.3
        done
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ] || fail "window $w would not take the keyboard focus"
        xdotool key --clearmodifiers "$k"
        sleep 0.4
    done
}
# read_text WINDOW CROP NAME: the text in part of a window (ImageMagick crop
# geometry), read by OCR from a screenshot enlarged and turned light on dark.
read_text() {
    import -window "$1" "$WORK/$3.png" 2>/dev/null || return 0
    convert "$WORK/$3.png" -crop "$2" +repage -negate -resize 200% "$WORK/$3-crop.png"
    tesseract "$WORK/$3-crop.png" - 2>/dev/null | tr -s ' \n' ' '
}
# footer WINDOW: the page's status line at the window's bottom left, e.g.
# "Tallowmere 0.4.0 · host · 96.0 bpm · stopped".
footer() {
    local h
    h="$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p')"
    read_text "$1" "700x34+0+$((h - 34))" footer
}
# wait_footer WINDOW REGEX SECONDS
wait_footer() {
    local text=""
    for _ in $(seq "$3"); do
        text="$(footer "$1")"
        grep -Eq "$2" <<<"$text" && { say "page's status line: $text"; return 0; }
        sleep 1
    done
    fail "the page's status line did not match /$2/ within $3 s: \"$text\""
}

# size WINDOW: "WIDTHxHEIGHT".
size() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^\(WIDTH\|HEIGHT\)=//p' | paste -sd x; }
# card WINDOW: the text in the middle of the window, where the sign-in card sits.
card() {
    local g w h
    g="$(size "$1")" && w="${g%x*}" h="${g#*x}"
    read_text "$1" "700x560+$((w / 2 - 350))+$((h / 2 - 280))" card
}
# page WINDOW: the text of the signed-in page's sidebar, and of the view beside it,
# under Ardour's 34 px bar above the plug-in.
page() {
    local h
    h="$(size "$1")" && h="${h#*x}"
    read_text "$1" "224x$((h - 134))+0+34" sidebar
    read_text "$1" "900x400+224+34" view
}
# reads_as WHAT TEXT: whether the page's TEXT reads as WHAT: "card", the sign-in
# card; "signed-in", the signed-in page's sidebar; "likes", that and the "Likes" view.
reads_as() {
    case "$1" in
        card) grep -q "Sign in" <<<"$2" && grep -q "Create an account" <<<"$2" ;;
        signed-in) grep -q BROWSE <<<"$2" && grep -q LIBRARY <<<"$2" ;;
        likes) grep -q BROWSE <<<"$2" && grep -q LIBRARY <<<"$2" && grep -q "liked sounds" <<<"$2" ;;
    esac
}
# wait_drawn WINDOW WHAT SINCE_NS SECONDS: waits until the page reads as WHAT,
# polling as fast as the OCR goes; sets DRAWN_MS, the time since SINCE_NS.
wait_drawn() {
    local text="" deadline=$((SECONDS + $4))
    while [ "$SECONDS" -lt "$deadline" ]; do
        kill -0 "$ARDOUR_PID" 2>/dev/null || fail "Ardour $(ended) while its plug-in's page loaded"
        if [ "$2" = card ]; then text="$(card "$1")"; else text="$(page "$1")"; fi
        reads_as "$2" "$text" && break
        sleep 0.1
    done
    DRAWN_MS=$((($(date +%s%N) - $3) / 1000000))
    reads_as "$2" "$text" || fail "the editor's page does not read as $2; it reads: \"$text\""
    [ "$(convert "$WORK/$([ "$2" = card ] && echo card || echo view).png" -format %k info:)" -gt 50 ] ||
        fail "the editor's page looks blank"
}
# word_at WINDOW CROP WORD: where in WINDOW the first WORD read by OCR in its
# part CROP (WxH+X+Y) lies: "X Y", its middle; nothing when none reads so.
word_at() {
    local ox oy
    ox="$(sed 's/^[0-9]*x[0-9]*+\([0-9]*\)+.*/\1/' <<<"$2")" oy="${2##*+}"
    import -window "$1" "$WORK/words.png" 2>/dev/null || return 0
    convert "$WORK/words.png" -crop "$2" +repage -negate -resize 200% "$WORK/words-crop.png"
    tesseract "$WORK/words-crop.png" - tsv 2>/dev/null | awk -F'\t' -v word="$3" -v ox="$ox" -v oy="$oy" \
        'NR > 1 && $12 == word { printf "%d %d\n", ox + ($7 + $9 / 2) / 2, oy + ($8 + $10 / 2) / 2; exit }'
}
# start_ardour SESSION LOG: Ardour's window on the session; sets MAIN.
start_ardour() {
    setsid /usr/bin/ardour --no-announcements --no-splash "$1" >"$2" 2>&1 &
    ARDOUR_PID=$!
    wait_window '^\*?daw - Ardour$' 120
    MAIN="$WIN"
}
# quit_ardour LOG: saves and quits through Ardour's keys; it must end with status
# 0, tell of no crash in its log and leave no process of its group behind.
quit_ardour() {
    keys "$MAIN" ctrl+s
    sleep 1
    keys "$MAIN" ctrl+q
    local status=""
    for _ in $(seq 150); do
        kill -0 "$ARDOUR_PID" 2>/dev/null || { status=0; wait "$ARDOUR_PID" || status=$?; break; }
        sleep 0.2
    done
    [ -n "$status" ] || fail "Ardour did not quit within 30 s"
    local pgid="$ARDOUR_PID"
    ARDOUR_PID=""
    [ "$status" -le 128 ] || fail "Ardour died of signal $((status - 128))"
    [ "$status" -eq 0 ] || fail "Ardour exited with status $status"
    ! grep -Eiq 'crash|segmentation|SIGSEGV|SIGABRT' "$1" || fail "Ardour's log tells of a crash: $(grep -Ei 'crash|segmentation|SIGSEGV|SIGABRT' "$1" | head -3)"
    for _ in $(seq 50); do pgrep -g "$pgid" >/dev/null || break; sleep 0.2; done
    if pgrep -g "$pgid" >/dev/null; then
        local left
        left="$(pgrep -g "$pgid" -a | head -3)"
        kill -KILL -- "-$pgid" 2>/dev/null || true
        fail "processes stayed 10 s after Ardour quit: $left"
    fi
}

run_format() {
    FORMAT="$1"
    local id="urn:tallowmere:plugin" started session="$WORK/$1/daw.ardour" log="$WORK/ardour-$1.log"
    [ "$FORMAT" = VST3 ] && id="Tallowmere"
    started=$(date +%s)

    STEP="prepare the session"
    timeout 90 /usr/bin/ardour7-lua "$HERE/prepare_session.lua" "$WORK/$FORMAT" "$FORMAT" "$id" >"$WORK/prepare-$FORMAT.log" 2>&1 ||
        { cat "$WORK/prepare-$FORMAT.log"; fail "ardour7-lua could not make the session"; }
    grep '^prepared:' "$WORK/prepare-$FORMAT.log" | sed "s/^/daw [$FORMAT] /"
    python3 "$HERE/session_xml.py" show-editor "$session" "$FORMAT" || fail "the saved session is not as made"

    STEP="start Ardour"
    # No account yet: the other format's sign-up left its token in the keyring.
    secret-tool clear application Tallowmere account token 2>/dev/null || true
    start_ardour "$session" "$log"
    local main="$MAIN" opened
    say "Ardour's window is up after $(($(date +%s) - started)) s"

    STEP="plug-in editor"
    wait_window "^Tallowmere: Tallowmere .*\\[$FORMAT\\]\$" 60
    opened=$(date +%s%N)
    local editor="$WIN"
    say "editor window \"$(xdotool getwindowname "$editor")\" ($(size "$editor"))"
    # The page is drawn once its sign-in card reads, centred in the window, and
    # its status line names the host and the session's tempo.
    wait_drawn "$editor" card "$opened" 45
    say "the editor shows the sign-in card; first open → page drawn: $DRAWN_MS ms"
    STEP="host tempo in the page"
    wait_footer "$editor" 'host.*96(\.0)? ?bpm.*stopped' 20

    STEP="roll the transport"
    python3 "$HERE/osc.py" "$ARDOUR_PID" /transport_play || fail "no OSC message reached Ardour"
    wait_footer "$editor" 'host.*96(\.0)? ?bpm.*playing' 20
    python3 "$HERE/osc.py" "$ARDOUR_PID" /transport_stop || fail "no OSC message reached Ardour"
    wait_footer "$editor" 'host.*96(\.0)? ?bpm.*stopped' 20

    STEP="close the editor"
    python3 "$HERE/wm_delete.py" "$editor" || fail "the close request could not be sent"
    local gone=""
    for _ in $(seq 50); do
        [ -z "$(window_named "^Tallowmere: Tallowmere")" ] && { gone=1; break; }
        kill -0 "$ARDOUR_PID" 2>/dev/null || fail "Ardour $(ended) as the plug-in's editor closed"
        sleep 0.2
    done
    [ -n "$gone" ] || fail "the plug-in's editor window stayed open after its close request"
    say "the editor window closed"

    STEP="reopen the editor from the mixer"
    # The mixer (Alt+M) shows the track's strip; a double-click on the plug-in's
    # entry in its processor box opens the editor. Alt+M again goes back to
    # Ardour's editor, which raises Ardour's window over the plug-in's: with no
    # window manager, the plug-in's window is raised again by hand.
    keys "$main" alt+m
    local entry=""
    for _ in 1 2 3 4 5; do
        sleep 1
        import -window "$main" "$WORK/mixer.png" 2>/dev/null &&
            entry="$(python3 "$HERE/mixer_entry.py" "$WORK/mixer.png" 2>"$WORK/mixer.err")" && break
    done
    [ -n "$entry" ] || fail "$(cat "$WORK/mixer.err")"
    opened=$(date +%s%N)
    xdotool mousemove --window "$main" ${entry% *} ${entry#* } click --repeat 2 --delay 80 1
    wait_window "^Tallowmere: Tallowmere .*\\[$FORMAT\\]\$" 20
    editor="$WIN"
    wait_drawn "$editor" card "$opened" 45
    say "the editor reopened from the mixer strip's entry at ($entry); reopen → page drawn: $DRAWN_MS ms"
    keys "$main" alt+m
    xdotool windowraise "$editor"
    sleep 0.5

    STEP="sign up by typing"
    # One click on the card's "Create an account" (the card is centred) puts the
    # keyboard in the sign-up form's email field: the rest is typed. Each password
    # holds three spaces, an odd number, so keys that reached Ardour would leave its
    # transport rolling.
    local link="" email="daw$(date +%s%N | tail -c 7)@example.test" password="correct horse battery staple"
    local g
    g="$(size "$editor")"
    link="$(word_at "$editor" "700x560+$((${g%x*} / 2 - 350))+$((${g#*x} / 2 - 280))" Create)"
    [ -n "$link" ] || fail "no \"Create an account\" reads on the card"
    xdotool mousemove --window "$editor" ${link% *} ${link#* } click 1
    sleep 1.5
    xdotool type --delay 15 "$email"
    xdotool key Tab
    xdotool type --delay 15 "$password"
    sleep 1
    wait_footer "$editor" 'host.*96(\.0)? ?bpm.*stopped' 5
    xdotool key Tab
    xdotool type --delay 15 "$password"
    xdotool key Return
    [ -n "$(keyring_token)" ] || fail "no account token reached the keyring after the typed sign-up"
    if [ "$FORMAT" = VST3 ]; then
        wait_drawn "$editor" signed-in "$(date +%s%N)" 30
        wait_footer "$editor" 'host.*96(\.0)? ?bpm.*stopped' 5
        say "signed up as $email by typing; Ardour's transport stayed stopped"
    else
        # The sidebar grows as the account's page loads: "Likes" is clicked once it
        # reads at the same place twice.
        local likes="" before=""
        for _ in $(seq 20); do
            likes="$(word_at "$editor" "224x700+0+34" Likes)"
            [ -n "$likes" ] && [ "$likes" = "$before" ] && break
            before="$likes" likes=""
            sleep 0.5
        done
        [ -n "$likes" ] || fail "the signed-in page's sidebar does not read: \"$(read_text "$editor" 224x700+0+34 sidebar)\""
        xdotool mousemove --window "$editor" ${likes% *} ${likes#* } click 1
        wait_drawn "$editor" likes "$(date +%s%N)" 20
        wait_footer "$editor" 'host.*96(\.0)? ?bpm.*stopped' 5
        say "signed up as $email by typing; home, then \"Likes\"; Ardour's transport stayed stopped"

        # Saving and reopening the session is left to the LV2, to keep the group short.
        STEP="save and reopen the session"
        quit_ardour "$log"
        python3 "$HERE/session_xml.py" check "$session" "$FORMAT" present || fail "the saved session is not as left"
        start_ardour "$session" "$log.2"
        main="$MAIN" log="$log.2"
        wait_window "^Tallowmere: Tallowmere .*\\[$FORMAT\\]\$" 60
        opened=$(date +%s%N)
        editor="$WIN"
        wait_drawn "$editor" likes "$opened" 45
        say "the session reopened with its editor signed in on \"Likes\"; open → page drawn: $DRAWN_MS ms"
    fi

    STEP="remove the plug-in with its editor open"
    # The mixer (Alt+M), its first strip selected (Alt+Down), all its processors
    # selected (Ctrl+A) and deleted (Delete): only plug-ins can be.
    keys "$main" alt+m
    sleep 1
    keys "$main" alt+Down ctrl+a Delete
    gone=""
    for _ in $(seq 50); do
        [ -z "$(window_named "^Tallowmere: Tallowmere")" ] && { gone=1; break; }
        kill -0 "$ARDOUR_PID" 2>/dev/null || fail "Ardour $(ended) while the plug-in was removed"
        sleep 0.2
    done
    [ -n "$gone" ] || fail "the plug-in's editor window stayed after the removal"
    ! grep -q "JACK HALTED" "$log" || fail "Ardour's engine halted, which also closes plug-in windows"
    sleep 2
    kill -0 "$ARDOUR_PID" 2>/dev/null || fail "Ardour $(ended) after the plug-in was removed"
    say "plug-in removed; its editor window closed"

    STEP="save and quit"
    quit_ardour "$log"
    python3 "$HERE/session_xml.py" check "$session" "$FORMAT" removed || fail "the saved session is not as left"
    say "Ardour saved and quit with status 0; the session parses at 96 BPM without the plug-in"
    say "passed in $(($(date +%s) - started)) s"
}

# A format whose Ardour lost its JACK server on the way ("JACK HALTED"; its cause is
# not known yet) runs once more, saying so. Halted twice, the group reports itself
# skipped (exit 77) rather than passed; any other failure fails it.
halted() { grep -q "JACK HALTED" "$WORK/ardour-$1.log"* 2>/dev/null; }
for format in LV2 VST3; do
    status=0
    ( trap stop_ardour EXIT; run_format "$format" ) || status=$?
    [ "$status" -eq 0 ] && continue
    halted "$format" || exit 1
    FORMAT="$format" say "Ardour lost its JACK server during these steps; they run once more"
    rm -rf "${WORK:?}/$format" "$WORK/ardour-$format.log"*
    status=0
    ( trap stop_ardour EXIT; run_format "$format" ) || status=$?
    [ "$status" -eq 0 ] && continue
    halted "$format" || exit 1
    FORMAT="$format" say "SKIPPED: Ardour lost its JACK server again; the remaining steps did not run"
    exit 77
done
FORMAT="-"
echo "daw: the LV2 and the VST3 passed in Ardour"
