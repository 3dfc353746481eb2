#!/usr/bin/env bash
# The covers folder on a small tmpfs of its own while mpv plays: with the folder read-only,
# then full, a new album is not stored, one log line says why, the covers stored before stay
# on disk as they were, and the watcher keeps running to the end. Needs the right to mount;
# says SKIP and passes without it.
#
#     bash tests/integration/covers_full_disk.sh BUILD_DIR
source "$(dirname "$0")/lib/env.sh"
BUILD=${1:?build folder}
PROBE=$BUILD/tests/players/sleevora-mpris-probe

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

COVERS=$XDG_DATA_HOME/Sleevora/Covers
mkdir -p "$COVERS"
if ! mount -t tmpfs -o size=2m tmpfs "$COVERS" 2>/dev/null; then
    echo "SKIP: cannot mount a tmpfs here"
    exit 0
fi
# Unmounted before the shared clean-up removes the test folder.
trap 'umount -l "$COVERS" 2>/dev/null || true; _sleevora_cleanup' EXIT

start_session_bus
start_pulseaudio a

MUSIC=$SLEEVORA_TEST_DIR/music
mkdir -p "$MUSIC"
# track NAME COLOUR: a track whose only picture, in that colour, is embedded in it.
track() {
    ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=60" \
        -f lavfi -i "color=c=$2:s=300x300:d=1" -map 0:a -map 1:v -frames:v 1 -c:v mjpeg \
        -c:a libmp3lame -id3v2_version 3 -disposition:v attached_pic \
        -metadata title="Song $1" -metadata artist="Band" -metadata album="Album $1" \
        "$MUSIC/$1.mp3"
}
track one red
track two green
track three blue

has_player() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.ListNames | grep -q org.mpris.MediaPlayer2.mpv
}
# watch NAME: plays the track while the watcher runs for 6 s; its output in NAME.out and
# NAME.err.
watch() {
    spawn mpv --no-video --ao=pulse --no-terminal --loop-file=inf "$MUSIC/$1.mp3"
    local mpv=${_sleevora_pids[-1]}
    wait_for 15 has_player || fail "mpv did not register on the bus"
    wait_for 15 sh -c 'playerctl -p mpv metadata xesam:album | grep -q .' || fail "no tags"
    "$PROBE" watch 6 > "$SLEEVORA_TEST_DIR/$1.out" 2> "$SLEEVORA_TEST_DIR/$1.err" ||
        { cat "$SLEEVORA_TEST_DIR/$1.err" >&2; fail "the watcher stopped early on $1"; }
    kill "$mpv" 2>/dev/null || true
    wait "$mpv" 2>/dev/null || true
    wait_for 10 sh -c '! dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -q org.mpris.MediaPlayer2.mpv'
}
snapshot() {
    (cd "$COVERS" && sha256sum index.json *.jpg)
}
# refused NAME CAUSE: the album was not stored, said so once, and nothing stored changed.
refused() {
    grep -q '^title Song '"$1"'$' "$SLEEVORA_TEST_DIR/$1.out" || fail "$1 was not followed"
    [ "$(grep -c 'Sleevora\[covers\] error: cover of "Album '"$1"'" not stored' \
        "$SLEEVORA_TEST_DIR/$1.err")" -eq 1 ] || { cat "$SLEEVORA_TEST_DIR/$1.err" >&2; fail "not one log line for $1"; }
    grep -q "$2" "$SLEEVORA_TEST_DIR/$1.err" || fail "the log line for $1 does not say '$2'"
    [ "$(snapshot)" = "$stored" ] || fail "what was stored changed while storing $1"
    ls -A "$COVERS" | grep -q '^\.' && fail "a temporary file was left behind"
    return 0
}

watch one
grep -q '^covers band|album one$' "$SLEEVORA_TEST_DIR/one.out" || fail "the first album was not stored"
stored=$(snapshot)

mount -o remount,ro "$COVERS"
watch two
refused two "Read-only file system"
mount -o remount,rw "$COVERS"

# Full: what is left is less than one cover picture.
dd if=/dev/zero of="$COVERS/filler" bs=4k 2>/dev/null || true
stored=$(snapshot)
watch three
refused three "No space left on device"

# Room again: the album is stored, the earlier one kept.
rm -f "$COVERS/filler"
watch three
grep -q '^covers band|album three band|album one$' "$SLEEVORA_TEST_DIR/three.out" ||
    fail "the album was not stored once there was room"
echo "PASS"
