#!/usr/bin/env bash
# The other player plays a track whose file is not what its name says: a sparse terabyte
# named .mp3, with no artwork address, so its picture would have to come from the file. The
# file is read for its picture at most once, within its budget, and never by the reads of the
# players: Spotify's track changes are all seen meanwhile, and the watcher stays cheap while
# the player keeps announcing itself.
#
#     bash tests/integration/mpris_hostile_files.sh BUILD_DIR
source "$(dirname "$0")/lib/env.sh"
source "$(dirname "$0")/lib/checks.sh"
BUILD=${1:?build folder}
PROBE=$BUILD/tests/players/sleevora-mpris-probe
FAKE=$(dirname "$0")/mpris_fake_player.py

has_name() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.ListNames | grep -q "org.mpris.MediaPlayer2.$1"
}
# cpu_below FILE SECONDS: the watcher's measured CPU time stayed under SECONDS.
cpu_below() {
    awk -v max="$2" '/^cpu / { found = 1; if ($2 >= max) bad = 1 } END { exit !(found && !bad) }' \
        "$1" || { cat "$1" >&2; fail "the watcher used too much CPU"; }
}

start_session_bus
OUT=$SLEEVORA_TEST_DIR
export SLEEVORA_FAKE_FILE=$OUT/broken.mp3
truncate -s 1T "$SLEEVORA_FAKE_FILE"

spawn /usr/bin/python3 "$FAKE" trackfile hostile
wait_for 10 has_name hostile || fail "the hostile player did not register"
spawn /usr/bin/python3 "$FAKE" silent
SPOTIFY_PID=${_sleevora_pids[-1]}
wait_for 10 has_name spotify || fail "the Spotify player did not register"

# Spotify changes track every 2 s without notifying; every change must be read while the
# other player's file sits on the bus.
"$PROBE" idle 9 > "$OUT/both.txt"
[ "$(grep -c '^title Silent ' "$OUT/both.txt")" -ge 3 ] ||
    { cat "$OUT/both.txt" >&2; fail "Spotify's track changes were not read"; }

# Alone, the hostile track becomes current: its file is read once for a picture, which it
# does not hold, and its twice-a-second announcements cost no further reading.
kill "$SPOTIFY_PID"
wait_for 10 sh -c '! dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -q org.mpris.MediaPlayer2.spotify'
"$PROBE" idle 7 > "$OUT/alone.txt"
expect "$OUT/alone.txt" '^title Big File Song$'
expect "$OUT/alone.txt" '^playing 1$'
cpu_below "$OUT/alone.txt" 1.0
if grep -q '^covers .' "$OUT/alone.txt"; then
    cat "$OUT/alone.txt" >&2
    fail "a cover was stored from a file that holds no picture"
fi
echo "PASS"
