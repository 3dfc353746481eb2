#!/usr/bin/env bash
# Two switches of the default sink within 2 s rebuild the tap twice: at once for the first,
# after the 2 s debounce for the second; capture then follows the new default sink.
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
source "$(dirname "$0")/lib/env.sh"
rerun_when_server_dies "$@"
source "$(dirname "$0")/lib/probe.sh"

start_pulseaudio a b
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 2 120
start_probe
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"

pactl set-default-sink b
wait_for_line 3 '^reset ' 2 || fail "no rebuild after the first switch"
sleep 0.5
pactl set-default-sink a
wait_for_line 4 '^reset ' 3 || fail "no delayed rebuild after the second switch"
sleep 3
builds=$(grep -c '^reset ' "$PROBE_OUT")
[ "$builds" -eq 3 ] || fail "$builds builds instead of 3"
read -r t2 t3 < <(awk '$1 == "reset" { t[++n] = $2 } END { print t[2], t[3] }' "$PROBE_OUT")
awk -v a="$t2" -v b="$t3" 'BEGIN { d = b - a; exit !(d >= 1.7 && d <= 2.6) }' ||
    fail "the delayed rebuild came $t2 -> $t3"

# The rebuilt tap hears the sink that is now the default.
mark=$(wc -l <"$PROBE_OUT")
paplay "$SLEEVORA_TEST_DIR/clicks.wav"
sleep 0.5
stop_probe
loud=$(tail -n +"$mark" "$PROBE_OUT" |
    awk '$1 == "block" && $6 > 0.05 { s += $5 / $3 } END { printf "%.2f", s }')
awk -v s="$loud" 'BEGIN { exit !(s >= 0.15) }' || fail "only $loud s of loud blocks after the switches"
echo "device switch: rebuilds at once and $(awk -v a="$t2" -v b="$t3" 'BEGIN { printf "%.2f", b - a }') s later; $loud s of loud blocks on sink a"
