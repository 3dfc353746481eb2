#!/usr/bin/env bash
# A click track played into the default null sink reaches the detector as non-silent blocks
# at the sink's rate, with an output latency between 0 and 0.5 s.
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
source "$(dirname "$0")/lib/env.sh"
source "$(dirname "$0")/lib/probe.sh"

start_pulseaudio a b
rate=$(pactl list sinks short | awk '$2 == "a" { sub("Hz", "", $NF); print $(NF-1) }')
rate=${rate%Hz}
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 4 120

start_probe
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"
paplay "$SLEEVORA_TEST_DIR/clicks.wav"
sleep 0.5
stop_probe

latency=$(awk '$1 == "tap" && $3 == 1 { print $4; exit }' "$PROBE_OUT")
awk -v l="$latency" 'BEGIN { exit !(l >= 0 && l <= 0.5) }' || fail "latency $latency"
loud=$(awk '$1 == "block" && $6 > 0.05' "$PROBE_OUT" | wc -l)
[ "$loud" -ge 50 ] || fail "only $loud loud blocks"
wrong=$(awk -v r="$rate" '$1 == "block" && $3 != r' "$PROBE_OUT" | wc -l)
[ "$wrong" -eq 0 ] || fail "$wrong blocks not at the sink's rate $rate"
echo "pulse capture: $loud loud blocks at $rate Hz, output latency $latency s"
