#!/usr/bin/env bash
# A sound server that dies makes the next build report false with a log line, without a
# hang; a server that comes back is captured again after restart().
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
source "$(dirname "$0")/lib/env.sh"
source "$(dirname "$0")/lib/probe.sh"

start_pulseaudio a
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 2 120
start_probe
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"

stop_pulseaudio
probe_say restart
wait_for_line 5 '^tap [0-9.]+ 0 ' || fail "the build without a server did not report false"
grep -qE '^log audiotap tap: pa_context_connect failed, status -?[0-9]+$' "$PROBE_OUT" ||
    fail "no log line for the failed connection"
probe_say restart  # still no server: fails again, at once
wait_for_line 5 '^tap [0-9.]+ 0 ' 2 || fail "the second build without a server hung"

start_pulseaudio a
probe_say restart
wait_for_line 10 '^tap [0-9.]+ 1 ' 2 || fail "the restarted server was not captured"
mark=$(wc -l <"$PROBE_OUT")
paplay "$SLEEVORA_TEST_DIR/clicks.wav"
sleep 0.5
stop_probe
loud=$(tail -n +"$mark" "$PROBE_OUT" | awk '$1 == "block" && $6 > 0.05' | wc -l)
[ "$loud" -ge 20 ] || fail "only $loud loud blocks from the restarted server"
echo "server restart: build failed cleanly without a server, $loud loud blocks after it came back"
