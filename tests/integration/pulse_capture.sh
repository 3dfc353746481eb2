#!/usr/bin/env bash
# A click track played into the default null sink reaches the detector as non-silent blocks
# at the sink's rate. A client asking for 300 ms plays before capture starts; the latency
# the tap settles on is the sink's as it stands once capture runs (the capture pulls it
# down), not the figure read before.
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
source "$(dirname "$0")/lib/env.sh"
rerun_when_server_dies "$@"
source "$(dirname "$0")/lib/probe.sh"

start_pulseaudio a b
rate=$(pactl list sinks short | awk '$2 == "a" { sub("Hz", "", $NF); print $(NF-1) }')
rate=${rate%Hz}
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 6 120
configured() {  # the default sink's configured latency, in seconds
    pactl list sinks | awk '/^Sink #/ { s = 0 } /Name: a$/ { s = 1 }
        s && /Latency:/ { print $(NF-1) / 1e6; exit }'
}

spawn paplay --latency-msec=300 "$SLEEVORA_TEST_DIR/clicks.wav"
sleep 1
before=$(configured)
start_probe
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"
sleep 3
during=$(configured)
stop_probe

latency=$(awk '$1 == "tap" && $3 == 1 { l = $4 } END { print l }' "$PROBE_OUT")
awk -v l="$latency" -v d="$during" -v b="$before" 'BEGIN {
    exit !(l > 0 && d < b && l - d < 0.003 && d - l < 0.003) }' ||
    fail "settled latency $latency s, sink at $during s with capture and $before s before it"
loud=$(awk '$1 == "block" && $6 > 0.05 { s += $5 / $3 } END { printf "%.2f", s }' "$PROBE_OUT")
awk -v s="$loud" 'BEGIN { exit !(s >= 0.3) }' || fail "only $loud s of loud blocks"
wrong=$(awk -v r="$rate" '$1 == "block" && $3 != r' "$PROBE_OUT" | wc -l)
[ "$wrong" -eq 0 ] || fail "$wrong blocks not at the sink's rate $rate"
echo "pulse capture: $loud s of loud blocks at $rate Hz, latency settled at $latency s (sink $before s before capture, $during s with it)"
