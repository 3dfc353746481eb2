#!/usr/bin/env bash
# The Sync setting as a listener hears it: with 150 ms set, every cover step lands 150 ms
# after the beat as mpv's own clock says it is heard (within the heard limits around that
# offset); set back to 0 while the music plays, the steps return to the beat with no rebuild
# of the capture.
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
here=$(dirname "$0")
source "$here/lib/env.sh"
rerun_when_server_dies "$@"
source "$here/lib/probe.sh"
source "$here/lib/heard.sh"
source "$here/lib/pipewire.sh"

after() { awk -v s="$1" -v f="${2:-$(monotonic_now)}" 'BEGIN { printf "%.6f", f + s }'; }

start_session_bus
start_sound_server a
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 36 120

start_probe
probe_say "sync 150"
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"
started=$(monotonic_now)
play_heard "$SLEEVORA_TEST_DIR/clicks.wav" sync
# The tracker settles within the first 10 s of a track (see pulse_heard.sh).
sleep 20
switched=$(monotonic_now)
probe_say "sync 0"
wait_heard sync
stop_probe

taps=$(grep -c '^tap ' "$PROBE_OUT")
[ "$taps" -eq 1 ] || fail "the capture was built $taps times; a sync change must not rebuild it"
check_heard sync 0.5 --from "$started" --from-cover "$(after 10 "$started")" --until "$switched" \
    --offset 0.15 || fail "steps not 150 ms after the beat with Sync at +150 ms"
check_heard sync 0.5 --from "$started" --from-cover "$(after 2 "$switched")" ||
    fail "steps not back on the beat after Sync went back to 0"
heard_verdict "steps 150 ms after the beat at +150 ms, on the beat again at 0"
