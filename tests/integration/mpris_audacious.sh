#!/usr/bin/env bash
# A second real player, as it behaves: Audacious with its MPRIS plugin plays a playlist of two
# albums into a PulseAudio null sink. Unlike mpv it names every track
# /org/mpris/MediaPlayer2/CurrentTrack, and it hands an embedded picture over as a temporary
# file without an extension, made again at each start of the track. The reads still tell the
# tracks apart and find each picture, the watcher stores both albums' covers with their own
# pictures as the playlist moves on, and pause and play arrive as notifications.
#
#     bash tests/integration/mpris_audacious.sh BUILD_DIR
source "$(dirname "$0")/lib/env.sh"
source "$(dirname "$0")/lib/checks.sh"
BUILD=${1:?build folder}
PROBE=$BUILD/tests/players/sleevora-mpris-probe
OTHER=com.apple.Music
command -v audacious >/dev/null && command -v audtool >/dev/null ||
    { echo "SKIP: audacious is missing (scripts/deps test installs it)"; exit 77; }

metadata() {
    playerctl -p audacious metadata "$1" 2>/dev/null
}

start_session_bus
start_pulseaudio a

MUSIC=$SLEEVORA_TEST_DIR/music
mkdir -p "$MUSIC/embedded" "$MUSIC/beside"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=660:duration=6" \
    -f lavfi -i "color=c=red:s=300x300:d=1" -map 0:a -map 1:v -frames:v 1 -c:v mjpeg \
    -c:a libmp3lame -id3v2_version 3 -disposition:v attached_pic \
    -metadata title="Embedded Song" -metadata artist="Pic Band" -metadata album="Inside" \
    "$MUSIC/embedded/track.mp3"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=6" -c:a libmp3lame \
    -metadata title="Beside Song" -metadata artist="Folder Band" -metadata album="Outside" \
    "$MUSIC/beside/track.mp3"
ffmpeg -loglevel error -f lavfi -i "color=c=blue:s=400x400:d=1" -frames:v 1 "$MUSIC/beside/cover.jpg"

# Audacious keeps its settings and its temporary pictures in the test's folders. Its MPRIS
# plugin is on in a fresh install; turned on again here, should that default change.
mkdir -p "$SLEEVORA_TEST_DIR/tmp"
TMPDIR=$SLEEVORA_TEST_DIR/tmp spawn audacious --headless "$MUSIC/embedded/track.mp3" \
    "$MUSIC/beside/track.mp3"
wait_for 15 audtool version >/dev/null || fail "audacious did not start"
audtool plugin-enable mpris2 on
[ "$(audtool playlist-repeat-status)" = on ] || audtool playlist-repeat-toggle
wait_for 15 sh -c 'playerctl -p audacious metadata xesam:title 2>/dev/null | grep -q "Embedded Song"' ||
    fail "audacious gave no tags over MPRIS"

# Its way of naming tracks and pictures, which the reads must live with.
trackid=$(metadata mpris:trackid | tr -d "'")
[ "$trackid" = /org/mpris/MediaPlayer2/CurrentTrack ] ||
    echo "note: audacious now names the track $trackid"
art=$(metadata mpris:artUrl)
echo "audacious names the embedded picture $art"

"$PROBE" notifications 40 > "$SLEEVORA_TEST_DIR/notes.txt" &
NOTES_PID=$!
_sleevora_pids+=("$NOTES_PID")
eventually 10 "$SLEEVORA_TEST_DIR/notes.txt" '^ready'
"$PROBE" read > "$SLEEVORA_TEST_DIR/embedded.txt"
expect "$SLEEVORA_TEST_DIR/embedded.txt" "^read $OTHER playing$"
expect "$SLEEVORA_TEST_DIR/embedded.txt" '^track id=music:Embedded Song\|Pic Band$'
expect "$SLEEVORA_TEST_DIR/embedded.txt" '^track album=Inside$'
expect "$SLEEVORA_TEST_DIR/embedded.txt" '^track image=300x300$'

# The playlist moves on to the other album and back, with the same track name each time:
# the watcher stores each album once, each with its own picture.
"$PROBE" watch 20 > "$SLEEVORA_TEST_DIR/watch.txt"
expect "$SLEEVORA_TEST_DIR/watch.txt" '^title Beside Song$'
expect "$SLEEVORA_TEST_DIR/watch.txt" '^covers folder band\|outside pic band\|inside$'
expect "$SLEEVORA_TEST_DIR/watch.txt" '^covers pic band\|inside folder band\|outside$'
COVERS=$XDG_DATA_HOME/Sleevora/Covers
[ "$(find "$COVERS" -name '*.jpg' | wc -l)" -eq 2 ] || fail "expected two cover JPEGs"
colours=$(python3 - "$COVERS/index.json" "$COVERS" <<'EOF'
import json, os, subprocess, sys
for cover in json.load(open(sys.argv[1])):
    pixel = subprocess.run(["convert", os.path.join(sys.argv[2], cover["id"] + ".jpg"),
                            "-resize", "1x1!", "-format", "%[pixel:p{0,0}]", "info:"],
                           capture_output=True, text=True, check=True).stdout
    print(cover["key"], pixel)
EOF
)
echo "$colours"
grep -Eq '^pic band\|inside srgb\(2[45][0-9],[0-9],[0-9]\)$' <<<"$colours" ||
    fail "the embedded album's cover is not its red picture"
grep -Eq '^folder band\|outside srgb\([0-9],[0-9],2[45][0-9]\)$' <<<"$colours" ||
    fail "the other album's cover is not the blue picture beside it"

# Pause and play arrive as the other player's notifications; paused, it reads as stopped.
audtool playback-pause
eventually 5 "$SLEEVORA_TEST_DIR/notes.txt" "^notification $OTHER.playerInfo Paused$"
"$PROBE" read > "$SLEEVORA_TEST_DIR/paused.txt"
expect "$SLEEVORA_TEST_DIR/paused.txt" "^read $OTHER stopped$"
audtool playback-play
eventually 5 "$SLEEVORA_TEST_DIR/notes.txt" "^notification $OTHER.playerInfo Playing$"
audtool shutdown
echo "PASS"
