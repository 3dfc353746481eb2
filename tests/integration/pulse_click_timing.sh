#!/usr/bin/env bash
# A 120 BPM click track played into the default null sink: once the tracker locks, its tick
# covers are presented within 35 ms of the clicks' own times in the captured stream (each
# click's onset in capture time plus the output latency, as the driver converts them).
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
source "$(dirname "$0")/lib/env.sh"
rerun_when_server_dies "$@"
source "$(dirname "$0")/lib/probe.sh"

start_pulseaudio a
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 20 120
start_probe --record "$SLEEVORA_TEST_DIR/captured.wav"
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"
paplay "$SLEEVORA_TEST_DIR/clicks.wav"
sleep 0.5
stop_probe
/usr/bin/python3 "$(dirname "$0")/lib/click_timing.py" "$PROBE_OUT" \
    "$SLEEVORA_TEST_DIR/captured.wav" 0.035 || fail "tick covers off the clicks"
