#!/usr/bin/env bash
# The app lets go of the sound card while the player sits paused: after a few seconds of
# silence its capture is held, so PulseAudio's module-suspend-on-idle (or WirePlumber, on
# PipeWire) suspends the default sink; playing again, the capture resumes and the covers step
# again. SOUND_SERVER=pipewire runs it on PipeWire.
#     bash pulse_idle_suspend.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
rerun_when_server_dies "$@"
source "$here/lib/pipewire.sh"
source "$here/../../scripts/demo-desktop"

fail() {
    echo "FAIL: $*" >&2
    pactl list sinks short >&2 || true
    echo "--- beat log" >&2
    tail -30 "$(demo_beat_log)" >&2 || true
    report_dead_server && exit $SERVER_DIED_STATUS
    exit 1
}
sink_is() {
    [ "$(pactl list sinks short | awk '$2 == "demo" { print $NF }')" = "$1" ]
}
# steps_after T: how many steps the beat log shows after media time T.
steps_after() {
    awk -v t="$1" '$2 == "shown" && $4 > t { n++ } END { print n + 0 }' "$(demo_beat_log)"
}
steps_at_least() {
    [ "$(steps_after "$1")" -ge "$2" ]
}

music=$SLEEVORA_TEST_DIR/music
demo_make_tracks "$music" 2>/dev/null
TRAY=1 start_x_desktop
start_session_bus
start_sound_server demo
[ "$SOUND_SERVER" = pipewire ] || pactl load-module module-suspend-on-idle timeout=1 >/dev/null
demo_start_sleevora "$build"
demo_wait_stage 15
demo_play "$music"
wait_for 30 grep -q "pulse [0-9]* BPM" "$(demo_beat_log)" || fail "no pulse found"
sink_is RUNNING || fail "the sink does not run while the music plays"

# Paused: three seconds of silence, the next poll, then the module's second (WirePlumber's
# five).
t_pause=$(monotonic_now)
playerctl -p mpv pause
wait_for 14 sink_is SUSPENDED || fail "the sink did not suspend while the player sat paused"
t_suspended=$(monotonic_now)
sleep 4
sink_is SUSPENDED || fail "the sink woke while the player still sat paused"

t_play=$(monotonic_now)
playerctl -p mpv play
wait_for 3 sink_is RUNNING || fail "the sink did not run again"
wait_for 12 steps_at_least "$t_play" 8 ||
    fail "the covers did not step again after playing resumed"
first=$(awk -v t="$t_play" '$2 == "shown" && $4 > t { print $4; exit }' "$(demo_beat_log)")
echo "$SOUND_SERVER idle suspend: suspended $(awk -v a="$t_pause" -v b="$t_suspended" 'BEGIN { printf "%.1f", b - a }') s after the pause; first step $(awk -v a="$t_play" -v b="$first" 'BEGIN { printf "%.2f", b - a }') s after playing again, $(steps_after "$t_play") steps since"
