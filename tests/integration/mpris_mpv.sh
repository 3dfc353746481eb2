#!/usr/bin/env bash
# A real player on a private session bus: mpv with mpv-mpris plays generated tracks into a
# PulseAudio null sink. The player queries find it as the other player role and read its state,
# tags and artwork (a cover.jpg beside one track, only an embedded picture in the other); its
# pause and play arrive as notifications; the watcher stores the cover and starts capture.
# At each track start mpv shows the file name for a moment before the tags: no read takes
# that for the track.
#
#     bash tests/integration/mpris_mpv.sh BUILD_DIR
source "$(dirname "$0")/lib/env.sh"
source "$(dirname "$0")/lib/checks.sh"
BUILD=${1:?build folder}
PROBE=$BUILD/tests/players/sleevora-mpris-probe
OTHER=com.apple.Music

start_session_bus
start_pulseaudio a

MUSIC=$SLEEVORA_TEST_DIR/music
mkdir -p "$MUSIC/beside" "$MUSIC/embedded"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=60" -c:a libmp3lame \
    -metadata title="Beside Song" -metadata artist="Folder Band" -metadata album="Outside" \
    "$MUSIC/beside/track.mp3"
ffmpeg -loglevel error -f lavfi -i "color=c=blue:s=400x400:d=1" -frames:v 1 "$MUSIC/beside/cover.jpg"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=660:duration=60" \
    -f lavfi -i "color=c=red:s=300x300:d=1" -map 0:a -map 1:v -frames:v 1 -c:v mjpeg \
    -c:a libmp3lame -id3v2_version 3 -disposition:v attached_pic \
    -metadata title="Embedded Song" -metadata artist="Pic Band" -metadata album="Inside" \
    "$MUSIC/embedded/track.mp3"

has_player() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.ListNames | grep -q org.mpris.MediaPlayer2.mpv
}
# play FILE: mpv on the file, until its tags are on the bus (it reports Playing first, and
# the file name as its title until the tags are read).
play() {
    spawn mpv --no-video --ao=pulse --no-terminal --loop-file=inf "$1"
    MPV_PID=${_sleevora_pids[-1]}
    wait_for 15 has_player || fail "mpv did not register on the bus"
    wait_for 15 sh -c 'playerctl -p mpv metadata xesam:artist | grep -q .' ||
        fail "mpv gave no tags"
}
stop_player() {
    kill "$MPV_PID" 2>/dev/null || true
    wait "$MPV_PID" 2>/dev/null || true
    wait_for 10 sh -c '! dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -q org.mpris.MediaPlayer2.mpv'
}

# Nothing running: both reads are empty.
"$PROBE" read > "$SLEEVORA_TEST_DIR/empty.txt"
if grep -q '^read ' "$SLEEVORA_TEST_DIR/empty.txt"; then fail "a player was found on an empty bus"; fi

# The track with a cover beside it.
"$PROBE" notifications 30 > "$SLEEVORA_TEST_DIR/notes.txt" &
NOTES_PID=$!
_sleevora_pids+=("$NOTES_PID")
eventually 10 "$SLEEVORA_TEST_DIR/notes.txt" '^ready'
play "$MUSIC/beside/track.mp3"
"$PROBE" states > "$SLEEVORA_TEST_DIR/states.txt"
expect "$SLEEVORA_TEST_DIR/states.txt" "^state $OTHER playing$"
"$PROBE" read > "$SLEEVORA_TEST_DIR/beside.txt"
expect "$SLEEVORA_TEST_DIR/beside.txt" "^read $OTHER playing$"
expect "$SLEEVORA_TEST_DIR/beside.txt" '^track id=music:Beside Song\|Folder Band$'
expect "$SLEEVORA_TEST_DIR/beside.txt" '^track title=Beside Song$'
expect "$SLEEVORA_TEST_DIR/beside.txt" '^track artist=Folder Band$'
expect "$SLEEVORA_TEST_DIR/beside.txt" '^track album=Outside$'
expect "$SLEEVORA_TEST_DIR/beside.txt" '^track image=400x400$'

# Pause and play arrive as the other player's notifications with their state.
playerctl -p mpv pause
eventually 5 "$SLEEVORA_TEST_DIR/notes.txt" "^notification $OTHER.playerInfo Paused$"
"$PROBE" read > "$SLEEVORA_TEST_DIR/paused.txt"
expect "$SLEEVORA_TEST_DIR/paused.txt" "^read $OTHER stopped$"
expect "$SLEEVORA_TEST_DIR/paused.txt" '^track title=Beside Song$'
playerctl -p mpv play
eventually 5 "$SLEEVORA_TEST_DIR/notes.txt" "^notification $OTHER.playerInfo Playing$"
stop_player

# The track whose only picture is embedded in it.
play "$MUSIC/embedded/track.mp3"
"$PROBE" read > "$SLEEVORA_TEST_DIR/embedded.txt"
expect "$SLEEVORA_TEST_DIR/embedded.txt" "^read $OTHER playing$"
expect "$SLEEVORA_TEST_DIR/embedded.txt" '^track title=Embedded Song$'
# The read names the file; its picture is read later, off the queue that reads the players.
expect "$SLEEVORA_TEST_DIR/embedded.txt" '^track file=(file://)?/.*/embedded/track\.mp3$'

# The watcher follows it: the cover lands in the library and capture starts.
"$PROBE" watch 6 > "$SLEEVORA_TEST_DIR/watch.txt"
expect "$SLEEVORA_TEST_DIR/watch.txt" '^playing 1$'
expect "$SLEEVORA_TEST_DIR/watch.txt" '^title Embedded Song$'
expect "$SLEEVORA_TEST_DIR/watch.txt" '^covers pic band\|inside$'
COVERS=$XDG_DATA_HOME/Sleevora/Covers
[ -s "$COVERS/index.json" ] || fail "no index.json"
[ "$(find "$COVERS" -name '*.jpg' | wc -l)" -eq 1 ] || fail "expected one cover JPEG"
LOG=$XDG_STATE_HOME/Sleevora/beat.log
expect "$LOG" '  tap running, output latency [0-9]+ ms$'
expect "$LOG" '  track Pic Band — Embedded Song$'
expect "$LOG" '  level [0-9.]+$'

# Played again in a new run, the stored album is moved to the front, not stored twice.
"$PROBE" watch 3 > "$SLEEVORA_TEST_DIR/watch2.txt"
[ "$(find "$COVERS" -name '*.jpg' | wc -l)" -eq 1 ] || fail "the stored album was stored again"
stop_player

# Short tracks back to back: every start shows the file name first. Reads without pause
# catch those moments and must see no track in them; the watcher stores no cover from one.
mkdir -p "$MUSIC/list"
for n in 1 2; do
    ffmpeg -loglevel error -f lavfi -i "sine=frequency=$((330 * n)):duration=1.5" -c:a libmp3lame \
        -metadata title="Short $n" -metadata artist="List Band" -metadata album="Shorts" \
        "$MUSIC/list/short track #$n.mp3"
done
cp "$MUSIC/beside/cover.jpg" "$MUSIC/list/cover.jpg"
"$PROBE" watch 7 > "$SLEEVORA_TEST_DIR/list-watch.txt" &
WATCH_PID=$!
_sleevora_pids+=("$WATCH_PID")
eventually 10 "$SLEEVORA_TEST_DIR/list-watch.txt" '^ready'
spawn mpv --no-video --ao=pulse --no-terminal --loop-playlist=inf \
    "$MUSIC/list/short track #1.mp3" "$MUSIC/list/short track #2.mp3"
MPV_PID=${_sleevora_pids[-1]}
"$PROBE" follow 5 > "$SLEEVORA_TEST_DIR/follow.txt"
wait "$WATCH_PID" || true
expect "$SLEEVORA_TEST_DIR/follow.txt" "^seen $OTHER playing Short 1\|List Band$"
expect "$SLEEVORA_TEST_DIR/follow.txt" "^seen $OTHER playing Short 2\|List Band$"
if grep -q '\.mp3|' "$SLEEVORA_TEST_DIR/follow.txt"; then
    cat "$SLEEVORA_TEST_DIR/follow.txt" >&2
    fail "a read took the file name for the track"
fi
expect "$SLEEVORA_TEST_DIR/list-watch.txt" '^title Short [12]$'
if grep -Eq '^title .*\.mp3$|^covers.*mp3' "$SLEEVORA_TEST_DIR/list-watch.txt"; then
    cat "$SLEEVORA_TEST_DIR/list-watch.txt" >&2
    fail "the watcher showed or stored the file name"
fi
expect "$SLEEVORA_TEST_DIR/list-watch.txt" '^covers list band\|shorts'
stop_player
echo "PASS"
