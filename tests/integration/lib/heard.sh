# Music heard the way a listener hears it: mpv (with its MPRIS plug-in) plays a track into the
# default sink while its clock of what is heard is sampled. Source after env.sh and probe.sh;
# needs a session bus.
#
#     play_heard clicks.wav first   # mpv plays; $SLEEVORA_TEST_DIR/first.pts fills
#     check_heard first 0.5 [--from T]
HEARD_PY="$(dirname "${BASH_SOURCE[0]}")/heard.py"

# play_heard FILE NAME [mpv options...]: plays FILE in the background; MPV_PID_<NAME> is set.
play_heard() {
    local file=$1 name=$2
    shift 2
    local sock="$SLEEVORA_TEST_DIR/$name.sock"
    spawn mpv --no-config --script=/usr/lib/mpv-mpris/mpris.so --no-video --ao=pulse \
        --no-terminal --input-ipc-server="$sock" "$@" "$file"
    printf -v "MPV_PID_$name" '%s' "${_sleevora_pids[-1]}"
    spawn /usr/bin/python3 "$HEARD_PY" sample "$sock" "$SLEEVORA_TEST_DIR/$name.pts"
}

# hold_capture_cycle: on PipeWire, a recorder with the capture's cycle on the default sink's
# monitor, to start before a player whose clock is the reference; CYCLE_HOLDER is its pid
# (empty elsewhere). A player's stream there reports when it is heard as the graph's cycle was
# when the stream began: once a stream with a shorter cycle joins, as the capture does, mpv's
# clock wanders by 5-8 ms about a point 10-15 ms off, and before it, at the 43 ms cycle mpv
# alone asks for, by tens of milliseconds, while the sound itself keeps its time (a recorder
# on the monitor from before the player sees the clicks at the same sample phase throughout).
# Held at the capture's cycle from the start, the cycle never changes under mpv. The 20 ms is
# the capture's PipeWire fragment (PulseAudioCapture::kPipeWireFragmentSeconds).
hold_capture_cycle() {
    CYCLE_HOLDER=""
    [ "${SOUND_SERVER:-pulseaudio}" = pipewire ] || return 0
    spawn parec --latency-msec=20 -d "$(pactl get-default-sink).monitor" --format=float32le \
        --channels=1 /dev/null
    CYCLE_HOLDER=${_sleevora_pids[-1]}
    wait_for 5 sh -c "pactl list source-outputs | grep -q 'application.name = \"parec\"'"
}

# wait_heard NAME: until that mpv has played its track to the end.
wait_heard() {
    local var="MPV_PID_$1"
    wait "${!var}" 2>/dev/null || true
}

# check_heard NAME PERIOD [check options...]: the covers against the grid heard from NAME.
# A moment whose reference can't be trusted (mpv's clock wandering, a sink off real time) is
# printed, not judged; each moment is tallied for heard_verdict.
check_heard() {
    local name=$1
    shift
    local judge=() out status
    # mpv's clock through PipeWire's pulse server sometimes wanders by tens of milliseconds.
    # A caller's own --max-spread comes later and wins.
    [ "${SOUND_SERVER:-pulseaudio}" = pipewire ] && judge=(--max-spread 0.005)
    out=$(/usr/bin/python3 "$HEARD_PY" check "$SLEEVORA_TEST_DIR/$name.pts" "$PROBE_OUT" "$1" \
        "${judge[@]}" "${@:2}")
    status=$?
    [ -n "$out" ] && printf '%s\n' "$out"
    if [[ $out == *"not judged"* ]]; then
        echo "$name" >>"$SLEEVORA_TEST_DIR/heard.unjudged"
    else
        echo "$name" >>"$SLEEVORA_TEST_DIR/heard.judged"
    fi
    return $status
}

# heard_verdict SUMMARY: the run's last line. A run in which no moment could be judged has
# shown nothing, and ends as skipped (status 77) instead of passed.
heard_verdict() {
    local judged unjudged
    judged=0
    unjudged=0
    [ -f "$SLEEVORA_TEST_DIR/heard.judged" ] && judged=$(wc -l <"$SLEEVORA_TEST_DIR/heard.judged")
    [ -f "$SLEEVORA_TEST_DIR/heard.unjudged" ] &&
        unjudged=$(wc -l <"$SLEEVORA_TEST_DIR/heard.unjudged")
    if [ "$judged" -eq 0 ] && [ "$unjudged" -gt 0 ]; then
        echo "skipped: none of the $unjudged moments could be judged (see above)"
        exit 77
    fi
    if [ "$unjudged" -gt 0 ]; then
        echo "$1 ($unjudged of $((judged + unjudged)) moments not judged)"
    else
        echo "$1"
    fi
}
