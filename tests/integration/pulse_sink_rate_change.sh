#!/usr/bin/env bash
# The default sink changes its own rate while capture is held: a PulseAudio that avoids
# resampling gives an unused 48 kHz sink the rate of a 44.1 kHz player. The capture follows
# the monitor to 44.1 kHz (no resampling by the server) and the steps land on the beat.
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
here=$(dirname "$0")
source "$here/lib/env.sh"
printf 'avoid-resampling = yes\ndefault-sample-rate = 48000\nalternate-sample-rate = 44100\n' \
    >"$SLEEVORA_TEST_DIR/daemon.conf"
export PULSE_CONFIG=$SLEEVORA_TEST_DIR/daemon.conf
rerun_when_server_dies "$@"
source "$here/lib/probe.sh"
source "$here/lib/heard.sh"

sink_rate() { pactl list sinks short | awk '$2 == "a" { print $(NF-1) }'; }
block_rates() {
    awk -v from="$1" '$1 == "block" && $2 > from { print $3 }' "$PROBE_OUT" | sort -u | tr '\n' ' '
}

start_session_bus
start_pulseaudio a
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 25 120
start_probe
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"
wait_for_line 5 '^block .* 48000 ' || fail "no blocks at the sink's 48 kHz"
[ "$(sink_rate)" = 48000Hz ] || fail "the sink does not start at 48 kHz: $(sink_rate)"
probe_say hold
sleep 1
play_heard "$SLEEVORA_TEST_DIR/clicks.wav" music
wait_for 5 sh -c "pactl list sinks short | grep -q '44100Hz'" ||
    fail "the sink kept its rate: $(sink_rate)"
resumed=$(monotonic_now)
probe_say start
wait_heard music
stop_probe

rates=$(block_rates "$resumed")
[ "$rates" = "44100 " ] || fail "blocks after the resume at: $rates"
grep -q '^log .*output latency' "$PROBE_OUT" || true
check_heard music 0.5 || fail "steps off the beat at the sink's new rate"
heard_verdict "sink rate change: captured at ${rates% } Hz after the sink went to $(sink_rate)"
