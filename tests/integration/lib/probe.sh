# Helpers for the pulse_*.sh scripts: a generated click track and the live probe with a
# command pipe. Source after env.sh; BUILD_DIR must be set.
#
#     start_probe [--record FILE.wav]   # PROBE_OUT holds its output
#     probe_say restart
#     wait_for_line 10 '^tap .* 1 '

PROBE_BIN="$BUILD_DIR/tests/integration/sleevora-pulse-probe"
PROBE_OUT="$SLEEVORA_TEST_DIR/probe.out"

# click_track FILE SECONDS BPM: stereo 16-bit clicks (a noise burst over a falling sine) at
# 44.1 kHz, the first at 0, on a quiet noise floor (digital silence reads as no music).
click_track() {
    /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import math, random, struct, sys, wave
path, seconds, bpm = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rate, period = 44100, 60.0 / float(sys.argv[3])
random.seed(3)
frames = bytearray()
for i in range(int(rate * seconds)):
    ph = (i / rate) % period
    v = random.uniform(-0.02, 0.02)
    if ph < 0.08:
        v += 0.7 * random.uniform(-1, 1) * math.exp(-ph / 0.012) + \
            0.6 * math.sin(2 * math.pi * (50 + 80 * math.exp(-ph / 0.02)) * ph) * math.exp(-ph / 0.04)
    s = max(-32767, min(32767, int(v * 32767)))
    frames += struct.pack('<hh', s, s)
w = wave.open(path, 'wb')
w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate); w.writeframes(bytes(frames)); w.close()
PY
}

start_probe() {
    mkfifo "$SLEEVORA_TEST_DIR/probe.in"
    # The pipe is opened inside the background job: opening it here would wait for a writer.
    "$PROBE_BIN" "$@" <"$SLEEVORA_TEST_DIR/probe.in" >"$PROBE_OUT" &
    PROBE_PID=$!
    _sleevora_pids+=("$PROBE_PID")
    exec 7>"$SLEEVORA_TEST_DIR/probe.in"
    wait_for 10 grep -q '^ready' "$PROBE_OUT"
}

probe_say() {
    echo "$1" >&7
}

stop_probe() {
    probe_say quit
    wait "$PROBE_PID" 2>/dev/null || true
}

# wait_for_line SECONDS PATTERN [COUNT]: until PATTERN matches COUNT lines of the output.
wait_for_line() {
    local count=${3:-1}
    wait_for "$1" sh -c "[ \$(grep -cE '$2' '$PROBE_OUT') -ge $count ]"
}

fail() {
    echo "FAIL: $*" >&2
    echo "--- probe's tap, pulse and log lines:" >&2
    grep -E '^(tap|reset|pulse|log) ' "$PROBE_OUT" | tail -40 >&2 || true
    echo "--- its last covers and steps:" >&2
    grep -E '^(cover|shown) ' "$PROBE_OUT" | tail -20 >&2 || true
    report_dead_server && exit $SERVER_DIED_STATUS
    exit 1
}
