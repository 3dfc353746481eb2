#!/usr/bin/env bash
# The default sink switched 48 -> 44.1 -> 48 kHz while music plays: capture follows each new
# default sink at that sink's own rate, no sink's rate changes, and steps land on the beat
# of each stretch. SOUND_SERVER=pipewire runs it on PipeWire.
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
here=$(dirname "$0")
source "$here/lib/env.sh"
rerun_when_server_dies "$@"
source "$here/lib/probe.sh"
source "$here/lib/heard.sh"
source "$here/lib/pipewire.sh"

sink_rates() { pactl list sinks short | awk '{ print $2, $(NF-1) }' | sort | tr '\n' ' '; }

start_session_bus
start_sound_server a:48000 b:44100
rates=$(sink_rates)
click_track "$SLEEVORA_TEST_DIR/clicks.wav" 30 120
start_probe
wait_for_line 10 '^tap [0-9.]+ 1 ' || fail "the tap did not start"
play_heard "$SLEEVORA_TEST_DIR/clicks.wav" music
sleep 9
to_b=$(monotonic_now)
pactl set-default-sink b
# The player follows the default sink as a user's player does.
pactl list sink-inputs short | awk '{ print $1 }' | xargs -r -I{} pactl move-sink-input {} b
sleep 9
to_a=$(monotonic_now)
pactl set-default-sink a
pactl list sink-inputs short | awk '{ print $1 }' | xargs -r -I{} pactl move-sink-input {} a
wait_heard music
stop_probe

[ "$(sink_rates)" = "$rates" ] || fail "sink rates changed: $rates -> $(sink_rates)"
seen=$(awk -v b="$to_b" -v a="$to_a" '$1 == "block" {
        k = $2 < b ? 1 : ($2 < b + 1 ? 0 : ($2 < a ? 2 : ($2 < a + 1 ? 0 : 3)))
        if (k == 0) next
        if (!(k in r)) r[k] = $3; else if (r[k] != $3) r[k] = "mixed"
    } END { print r[1], r[2], r[3] }' "$PROBE_OUT")
# The first second after each switch is left out: the rebuild takes its time.
[ "$seen" = "48000 44100 48000" ] || fail "capture rates per stretch: $seen"
check_heard music 0.5 --until "$to_b" || fail "steps off the beat on the 48 kHz sink"
check_heard music 0.5 --from "$to_b" --until "$to_a" || fail "steps off the beat on the 44.1 kHz sink"
check_heard music 0.5 --from "$to_a" || fail "steps off the beat back on the 48 kHz sink"
heard_verdict "$SOUND_SERVER rate switch: captured at $seen Hz, sinks unchanged ($rates)"
