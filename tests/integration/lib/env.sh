# Shared set-up for the integration tests: a private world of real servers in a temporary
# folder. Source it, call the start_* functions you need, and everything started is ended on
# exit (only the processes started here, by pid).
#
#     source "$(dirname "$0")/lib/env.sh"
#     start_session_bus
#     start_pulseaudio a b        # null sinks named a and b, default a
#     start_x_desktop             # Xvfb + openbox (+ xcompmgr with COMPOSITOR=1)
set -euo pipefail

SLEEVORA_TEST_DIR=$(mktemp -d /tmp/sleevora-it.XXXXXX)
export HOME=$SLEEVORA_TEST_DIR/home
export XDG_RUNTIME_DIR=$SLEEVORA_TEST_DIR/run
export XDG_CONFIG_HOME=$HOME/.config
export XDG_DATA_HOME=$HOME/.local/share
export XDG_STATE_HOME=$HOME/.local/state
export XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER DISPLAY WAYLAND_DISPLAY || true

_sleevora_pids=()

_sleevora_cleanup() {
    local status=$?
    for ((i = ${#_sleevora_pids[@]} - 1; i >= 0; i--)); do
        kill "${_sleevora_pids[i]}" 2>/dev/null || true
    done
    sleep 0.2
    for pid in "${_sleevora_pids[@]}"; do
        kill -9 "$pid" 2>/dev/null || true
    done
    if [ "${KEEP_TEST_DIR:-}" != "1" ]; then
        rm -rf "$SLEEVORA_TEST_DIR"
    else
        echo "kept $SLEEVORA_TEST_DIR"
    fi
    return $status
}
trap _sleevora_cleanup EXIT

# Runs "$@" in the background and remembers its pid for teardown.
spawn() {
    "$@" &
    _sleevora_pids+=($!)
}

# monotonic_now: the media time (CLOCK_MONOTONIC) in seconds, the beat log's clock.
monotonic_now() {
    /usr/bin/python3 -c 'import time; print("%.6f" % time.clock_gettime(time.CLOCK_MONOTONIC))'
}

# Waits up to $1 seconds for the command "${@:2}" to succeed.
wait_for() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        if [ $SECONDS -ge $end ]; then
            echo "timed out waiting for: $*" >&2
            return 1
        fi
        sleep 0.1
    done
}

start_session_bus() {
    spawn dbus-daemon --session --nofork --address="unix:path=$SLEEVORA_TEST_DIR/bus"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$SLEEVORA_TEST_DIR/bus"
    wait_for 10 dbus-send --session --dest=org.freedesktop.DBus --print-reply / \
        org.freedesktop.DBus.GetId
}

# start_pulseaudio [sink...]: a PulseAudio server with one null sink per name (default "a").
start_pulseaudio() {
    local sinks=("$@")
    [ ${#sinks[@]} -eq 0 ] && sinks=(a)
    local args=(-n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit
        -L module-native-protocol-unix)
    for s in "${sinks[@]}"; do
        args+=(-L "module-null-sink sink_name=$s")
    done
    # Info and timestamps, so that a server that dies by itself leaves a trail.
    spawn pulseaudio "${args[@]}" --log-level=info --log-time=1 \
        --log-target=file:"$SLEEVORA_TEST_DIR/pulse.log"
    PULSE_PID=${_sleevora_pids[-1]}
    SOUND_SERVER_PIDS=("$PULSE_PID")
    wait_for 15 pactl info
    pactl set-default-sink "${sinks[0]}"
}

stop_pulseaudio() {
    SOUND_SERVER_PIDS=()
    kill "$PULSE_PID" 2>/dev/null || true
    wait "$PULSE_PID" 2>/dev/null || true
}

# The sound server's processes while it should be running; a test that ends it clears them.
SOUND_SERVER_PIDS=()

# A sound server that died by itself leaves a run that can't be judged: the test is run once
# more (rerun_when_server_dies at its top), and the trail is printed either way.
SERVER_DIED_STATUS=75

# report_dead_server: prints and succeeds when a server process died unbidden.
report_dead_server() {
    local pid status
    for pid in "${SOUND_SERVER_PIDS[@]}"; do
        kill -0 "$pid" 2>/dev/null && continue
        status=0
        wait "$pid" 2>/dev/null || status=$?
        echo "--- the sound server (pid $pid) died by itself, exit status $status; its log ends:" >&2
        tail -n 30 "$SLEEVORA_TEST_DIR/pulse.log" >&2 2>/dev/null || true
        return 0
    done
    return 1
}

# rerun_when_server_dies "$@": first thing after sourcing env.sh; a run whose sound server
# died by itself is made once more in a world of its own.
rerun_when_server_dies() {
    [ -n "${SLEEVORA_RUN:-}" ] && return 0
    local status=0
    SLEEVORA_RUN=1 bash "$0" "$@" || status=$?
    if [ $status -eq $SERVER_DIED_STATUS ]; then
        echo "the sound server died by itself; the test runs once more" >&2
        status=0
        SLEEVORA_RUN=2 bash "$0" "$@" || status=$?
    fi
    exit $status
}

# start_x_desktop: Xvfb with openbox; COMPOSITOR=1 adds xcompmgr, TRAY=1 a tray host.
start_x_desktop() {
    local size=${SCREEN_SIZE:-1280x800}
    spawn Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
        3>"$SLEEVORA_TEST_DIR/display"
    wait_for 10 test -s "$SLEEVORA_TEST_DIR/display"
    export DISPLAY=":$(cat "$SLEEVORA_TEST_DIR/display")"
    wait_for 10 xdpyinfo
    spawn openbox --sm-disable
    wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'
    if [ "${COMPOSITOR:-0}" = "1" ]; then
        spawn xcompmgr -n
    fi
    if [ "${TRAY:-0}" = "1" ]; then
        spawn trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
            --SetDockType true --transparent false
    fi
}
