# PipeWire in place of PulseAudio: pipewire, wireplumber and pipewire-pulse in the private
# world of env.sh, with null sinks loaded through the pulse server. Source after env.sh;
# needs a session bus (start_session_bus first).
#
#     start_pipewire a b        # null sinks a and b, default a
#     stop_pipewire             # the pulse server's end, as a killed server
SOUND_SERVER=${SOUND_SERVER:-pulseaudio}

# Without /run/systemd WirePlumber's device monitors load logind and drop off PipeWire; the
# tests need no devices, only null sinks.
_pipewire_config() {
    local dir="$XDG_CONFIG_HOME/wireplumber"
    mkdir -p "$dir/main.lua.d" "$dir/bluetooth.lua.d"
    cat >"$dir/main.lua.d/99-sleevora-tests.lua" <<'LUA'
alsa_monitor.enabled = false
libcamera_monitor.enabled = false
v4l2_monitor.enabled = false
LUA
    echo 'bluez_monitor.enabled = false' >"$dir/bluetooth.lua.d/99-sleevora-tests.lua"
}

# start_pipewire [sink[:rate]...]: null sinks by name (default "a"), the first the default.
start_pipewire() {
    local sinks=("$@")
    [ ${#sinks[@]} -eq 0 ] && sinks=(a)
    _pipewire_config
    # A killed server leaves its socket behind: waited for, that one would be there before the
    # new server listens, and WirePlumber, started on it, gives up ("Failed to connect to
    # PipeWire") and leaves the server without its session manager.
    rm -f "$XDG_RUNTIME_DIR/pipewire-0"
    spawn pipewire
    PIPEWIRE_PID=${_sleevora_pids[-1]}
    wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0"
    spawn wireplumber
    PIPEWIRE_WP_PID=${_sleevora_pids[-1]}
    # Made before the server starts: pactl, polling below, makes it too, and pipewire-pulse
    # gives up when the two race to create it.
    mkdir -p -m 0700 "$XDG_RUNTIME_DIR/pulse"
    spawn pipewire-pulse
    PULSE_PID=${_sleevora_pids[-1]}
    SOUND_SERVER_PIDS=("$PIPEWIRE_PID" "$PIPEWIRE_WP_PID" "$PULSE_PID")
    wait_for 15 pactl info
    local s
    for s in "${sinks[@]}"; do
        local name=${s%%:*} rate=${s#*:}
        if [ "$rate" = "$s" ]; then
            pactl load-module module-null-sink sink_name="$name" >/dev/null
        else
            pactl load-module module-null-sink sink_name="$name" rate="$rate" >/dev/null
        fi
    done
    wait_for 10 sh -c "pactl list sinks short | grep -q '${sinks[0]%%:*}'"
    wait_for 10 pactl set-default-sink "${sinks[0]%%:*}"
}

# start_sound_server [sink[:rate]...]: PulseAudio or PipeWire, as SOUND_SERVER says.
start_sound_server() {
    if [ "$SOUND_SERVER" = pipewire ]; then
        start_pipewire "$@"
    else
        local names=() s
        for s in "$@"; do names+=("${s%%:*}"); done
        start_pulseaudio "${names[@]}"
        for s in "$@"; do
            local rate=${s#*:}
            [ "$rate" = "$s" ] || _pulse_sink_rate "${s%%:*}" "$rate"
        done
        pactl set-default-sink "${names[0]:-a}"
    fi
}

# A null sink at another rate on PulseAudio: loaded again with it.
_pulse_sink_rate() {
    local index
    index=$(pactl list modules short | awk -v n="sink_name=$1" '$2 == "module-null-sink" && $3 == n { print $1 }')
    pactl unload-module "$index"
    pactl load-module module-null-sink sink_name="$1" rate="$2" >/dev/null
}

# kill_sound_server: the server dies (the pulse server on PipeWire, PulseAudio itself).
kill_sound_server() {
    SOUND_SERVER_PIDS=()
    if [ "$SOUND_SERVER" = pipewire ]; then
        kill -9 "$PULSE_PID" "$PIPEWIRE_WP_PID" "$PIPEWIRE_PID" 2>/dev/null || true
        wait "$PULSE_PID" "$PIPEWIRE_WP_PID" "$PIPEWIRE_PID" 2>/dev/null || true
    else
        kill -9 "$PULSE_PID" 2>/dev/null || true
        wait "$PULSE_PID" 2>/dev/null || true
    fi
}
