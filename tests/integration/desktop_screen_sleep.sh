#!/usr/bin/env bash
# The screen sleeping on a real X desktop: while mpv plays a 120 BPM track, the X server's
# screen saver comes on, as its idle timeout, a locker or DPMS turning the monitor off turn
# it on. Sleevora holds the covers, so no step is drawn that nobody sees and its main
# thread does a fraction of its work; after a while it holds the capture too, and the whole
# program nearly rests. Once the screen comes back the covers step on the beat again within
# moments. With no screen saver on the session bus, a client sending its signal changes
# nothing.
#     bash desktop_screen_sleep.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/../../scripts/demo-desktop"
source "$here/lib/screen_sleep.sh"

fail() {
    echo "FAIL: $*" >&2
    echo "--- beat log" >&2
    tail -40 "$(demo_beat_log)" >&2 || true
    exit 1
}
music=$SLEEVORA_TEST_DIR/music
demo_make_tracks "$music" 2>/dev/null
demo_start_world
# No idle timeout of its own during the test: only the test turns the saver on.
xset s off
demo_wallpaper "$build"
demo_start_sleevora "$build"
demo_wait_stage 15
demo_play "$music/120"
log=$(demo_beat_log)
wait_for 30 grep -q "pulse [0-9]* BPM" "$log" || fail "no pulse found"
sleep 3
measure_awake
spoof_ignored

asleep_by "the screen saver" xset s activate
held_asleep "the screen saver, 10 s on"
awake_by "the screen saver ended" xset s reset
kill -0 "$SLEEVORA_PID" || fail "Sleevora ended"
