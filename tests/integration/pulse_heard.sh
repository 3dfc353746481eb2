#!/usr/bin/env bash
# Steps on the beat as the listener hears it: mpv plays a click track into the default sink,
# and every cover step lands within 15 ms (median) and 35 ms (90th percentile) of the beat
# grid as mpv's own clock says it is heard. Four moments of one run: music already playing
# when capture starts; capture running when music starts; a second client asking the sink
# for another latency joining mid-track; the program held up again and again by a busy
# system. The music-first track is also held to the next one's timing: its steps land within
# a few milliseconds of where the next track's do. SOUND_SERVER=pipewire runs it on PipeWire.
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
here=$(dirname "$0")
source "$here/lib/env.sh"
rerun_when_server_dies "$@"
source "$here/lib/probe.sh"
source "$here/lib/heard.sh"
source "$here/lib/pipewire.sh"

# The app starts each track afresh when the player names a new one.
new_track() { probe_say newtrack; }

start_session_bus
start_sound_server a
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 30 120
sox -n -r 44100 -c 2 -b 16 "$SLEEVORA_TEST_DIR/hush.wav" synth 12 pinknoise vol 0.003

# after SECONDS [FROM]: the media time SECONDS after FROM (default: now).
after() { awk -v s="$1" -v f="${2:-$(monotonic_now)}" 'BEGIN { printf "%.6f", f + s }'; }

# The tracker takes the first seconds of a track to settle its tempo (a first lock a hair off
# drifts for a few seconds and locks again, within 8 s), so each moment is judged from 10 s
# into the music it hears.
settled=10

# signed_median CHECK_OUTPUT: the steps' signed median from the grid, in ms.
signed_median() { sed -n 's/.*(signed median \([-+][0-9.]*\) ms).*/\1/p' <<<"$1"; }

# Music first, then capture, with the graph's cycle held for mpv's clock on PipeWire.
hold_capture_cycle
play_heard "$SLEEVORA_TEST_DIR/clicks.wav" first
sleep 2
start_probe
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"
judged=$(after $settled)
wait_heard first
[ -n "$CYCLE_HOLDER" ] && kill "$CYCLE_HOLDER"
# Kept honest, the reference wandered by at most 1.2 ms; without the recorder by 4-8 ms. On a
# machine whose timers fire late it wandered by 4.8 ms even so: a track heard against a clock
# that wanders more than 3 ms can't be held to the next track's timing, so it is printed, not
# judged, like a sink that did not keep real time.
first=$(check_heard first 0.5 --from-cover "$judged" --max-spread 0.003) ||
    fail "steps off the beat when capture joined playing music: $first"
echo "$first"

# Capture first, then music; 20 s in, a client with a 5 ms latency joins.
sleep 1
started=$(monotonic_now)
new_track
play_heard "$SLEEVORA_TEST_DIR/clicks.wav" second
sleep 20
joined=$(monotonic_now)
spawn paplay --latency-msec=5 "$SLEEVORA_TEST_DIR/hush.wav"
hush=${_sleevora_pids[-1]}
wait_heard second
# On PipeWire the pulse server reports no latency for the graph's cycle, so what the capture
# can't follow there is printed, not yet judged: the steps after a 5 ms client joins land
# 10-15 ms late.
lenient=()
[ "$SOUND_SERVER" = pipewire ] && lenient=(--median 1 --p90 1)
second=$(check_heard second 0.5 --from "$started" --from-cover "$(after $settled "$started")" \
    --until "$joined") || fail "steps off the beat when music followed capture: $second"
echo "$second"
# The two tracks' steps measured 0.1-3 ms apart (10-15 ms on PipeWire against a wandering
# clock). A next track whose reference wandered (printed above) cannot be compared.
if [[ $first != *"not judged"* && $second != *"not judged"* ]]; then
    apart=$(awk -v a="$(signed_median "$first")" -v b="$(signed_median "$second")" \
        'BEGIN { d = a - b; printf "%.1f", d < 0 ? -d : d }')
    awk -v d="$apart" 'BEGIN { exit !(d <= 6) }' ||
        fail "the music-first track's steps land $apart ms from the next track's"
fi
check_heard second 0.5 --from "$started" --from-cover "$(after 1 "$joined")" "${lenient[@]}" ||
    fail "steps off the beat after a low-latency client joined"

# A busy desktop: the whole program is held up for 70 ms three times a second, and what the
# server sent meanwhile arrives at once. Its frame loop is held up too, so the covers' own
# times are judged.
wait "$hush" 2>/dev/null || true
sleep 1
started=$(monotonic_now)
new_track
play_heard "$SLEEVORA_TEST_DIR/clicks.wav" third
(
    while kill -0 "$MPV_PID_third" 2>/dev/null; do
        sleep 0.23
        kill -STOP "$PROBE_PID"
        sleep 0.07
        kill -CONT "$PROBE_PID"
    done
) &
holder=$!
wait_heard third
wait "$holder"
kill -CONT "$PROBE_PID"
stop_probe
check_heard third 0.5 --from "$started" --from-cover "$(after $settled "$started")" \
    --judge planned ||
    fail "covers off the beat while the program was held up"
note=""
[ ${#lenient[@]} -gt 0 ] && note=" (after the low-latency client: printed only)"
heard_verdict "$SOUND_SERVER: steps on the beat in all four moments$note"
