#!/usr/bin/env bash
# The sound server dies mid-track and comes back: capture notices at once, names the failed
# call while the server is away, and is running again within 3 s of the server's return,
# with steps back on the beat of the music that plays then, without anyone restarting it.
# SOUND_SERVER=pipewire runs it on PipeWire.
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
here=$(dirname "$0")
source "$here/lib/env.sh"
rerun_when_server_dies "$@"
source "$here/lib/probe.sh"
source "$here/lib/heard.sh"
source "$here/lib/pipewire.sh"

start_session_bus
start_sound_server a
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 14 120
start_probe
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"
play_heard "$SLEEVORA_TEST_DIR/clicks.wav" before
sleep 5

kill_sound_server
kill "$MPV_PID_before" 2>/dev/null || true
wait_for_line 2 'tap: capture ended by the sound server' || fail "the loss went unnoticed"
wait_for_line 3 '^log audiotap tap: pa_context_connect failed, status -?[0-9]+$' ||
    fail "no log line naming the failed connection"
sleep 2
start_sound_server a
returned=$(monotonic_now)
# The player comes back before the capture does: on PipeWire the capture's cycle is held from
# the start, or mpv's clock would wander once the capture joins.
hold_capture_cycle
play_heard "$SLEEVORA_TEST_DIR/clicks.wav" after
wait_for_line 4 '^reset ' 2 || fail "capture did not come back"
back=$(awk '$1 == "reset" { t = $2 } END { print t }' "$PROBE_OUT")
awk -v b="$back" -v r="$returned" 'BEGIN { exit !(b - r <= 3) }' ||
    fail "capture came back $back, $returned the server"
wait_heard after
stop_probe

first=$(awk -v r="$returned" '$1 == "shown" && $3 > r { print $3; exit }' "$PROBE_OUT")
awk -v f="$first" -v r="$returned" 'BEGIN { exit !(f != "" && f - r <= 3) }' ||
    fail "no step within 3 s of the server's return (first at ${first:-never})"
# On PipeWire the output latency is the graph's cycle (10.7 ms), far shorter than the 50 ms a
# searched step's onset takes to be told, so until the tracker locks the steps come late
# there, as at any start of capture: from the return they are judged from the first lock.
judged=(--from-cover "$returned")
[ "$SOUND_SERVER" = pipewire ] && judged=(--from "$returned")
check_heard after 0.5 "${judged[@]}" || fail "steps off the beat after the return"
heard_verdict "$SOUND_SERVER restart: capture back $(awk -v b="$back" -v r="$returned" 'BEGIN { printf "%.2f", b - r }') s after the server, first step $(awk -v f="$first" -v r="$returned" 'BEGIN { printf "%.2f", f - r }') s after it"
