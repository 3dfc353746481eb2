#!/usr/bin/env bash
# Covers moving with the music on a real desktop: mpv plays a generated 120 BPM track with
# an embedded cover into a PulseAudio null sink; Sleevora collects the cover, finds the
# beat and steps the covers on it, and rests shortly after the pause.
#     bash desktop_beats.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/../../scripts/demo-desktop"

fail() {
    echo "FAIL: $*" >&2
    echo "--- beat log" >&2
    tail -40 "$(demo_beat_log)" >&2 || true
    exit 1
}

music=$SLEEVORA_TEST_DIR/music
demo_make_tracks "$music" 2>/dev/null
demo_start_world
demo_wallpaper "$build"
demo_start_sleevora "$build"
demo_wait_stage 15
demo_play "$music/120"
log=$(demo_beat_log)

# The cover is collected and the tracker locks onto the beat.
wait_for 30 grep -q "pulse [0-9]* BPM" "$log" || fail "no pulse found"
wait_for 10 sh -c "ls '$XDG_DATA_HOME/Sleevora/Covers/'*.jpg" || fail "the cover was not collected"
sleep 4
# The audio as the tap hears it, to compare the steps' phase with the music itself.
spawn parec --device=demo.monitor --raw --format=float32le --channels=1 --rate=48000 \
    --latency-msec=10 "$SLEEVORA_TEST_DIR/heard.raw"
parec_pid=${_sleevora_pids[-1]}
sleep 6
kill "$parec_pid"
import -window root "$SLEEVORA_TEST_DIR/playing-1.png"
sleep 0.7
import -window root "$SLEEVORA_TEST_DIR/playing-2.png"
t_pause=$(monotonic_now)
playerctl -p mpv pause
sleep 4
import -window root "$SLEEVORA_TEST_DIR/paused-1.png"
sleep 1.5
import -window root "$SLEEVORA_TEST_DIR/paused-2.png"
t_end=$(monotonic_now)
cp "$log" "$SLEEVORA_TEST_DIR/beat.log"

# Covers step while the music plays and rest after the pause.
[ "$(compare -metric AE "$SLEEVORA_TEST_DIR/playing-1.png" "$SLEEVORA_TEST_DIR/playing-2.png" null: 2>&1)" != 0 ] ||
    fail "the covers did not move while the music played"
[ "$(compare -metric AE "$SLEEVORA_TEST_DIR/paused-1.png" "$SLEEVORA_TEST_DIR/paused-2.png" null: 2>&1)" = 0 ] ||
    fail "the covers still move after the pause"

/usr/bin/python3 - "$SLEEVORA_TEST_DIR/beat.log" "$t_pause" "$t_end" "$SLEEVORA_TEST_DIR/heard.raw" <<'PY' || fail "timing"
import array, cmath, math, re, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
t_pause, t_end = float(sys.argv[2]), float(sys.argv[3])
frame = 1 / 60
shown, scheduled, pulses = [], [], []
for line in lines:
    stamp, _, message = line.partition("  ")
    if m := re.fullmatch(r"shown at (\d+\.\d+)", message):
        shown.append(float(m.group(1)))
    elif m := re.fullmatch(r"cover .* at (\d+\.\d+) \(in ([+-]\d+) ms\)", message):
        # A step that arrives after its time (in < 0) can only be shown on arrival.
        if int(m.group(2)) >= 0:
            scheduled.append(float(m.group(1)))
    elif m := re.match(r"pulse (\d+) BPM × ([\d.]+) per beat", message):
        pulses.append((float(stamp), float(m.group(1)), float(m.group(2))))
errors = []

# The tracker follows the track: 120 BPM (or a metrical level of it).
locked = [p for p in pulses if p[0] < t_pause]
if not locked:
    sys.exit("no pulse before the pause")
stamp, bpm, per_beat = locked[-1]
ratio = bpm / 120
if min(abs(ratio - r) for r in (0.5, 1, 2)) > 0.03:
    errors.append(f"pulse at {bpm} BPM for a 120 BPM track")

# Steps logged with their time are shown within one display frame of it.
for s in shown:
    near = min((abs(s - t) for t in scheduled), default=None)
    if near is not None and near < 0.1 and near > frame + 0.004:
        errors.append(f"shown at {s:.3f}, {near * 1000:.1f} ms from its scheduled time")

# While locked, the shown steps follow the beat: spacing within 10 ms of the cover period
# (or of a whole number of periods where a step was skipped).
period = 60 / bpm / per_beat
window = [s for s in shown if stamp + 1 < s < t_pause - 0.5]
if len(window) < 8:
    errors.append(f"only {len(window)} steps shown while locked")
gaps = [b - a for a, b in zip(window, window[1:])]
off = [g for g in gaps if abs(g - period * max(1, round(g / period))) > 0.010]
if len(off) > len(gaps) // 10:
    errors.append(f"{len(off)} of {len(gaps)} gaps off the {period * 1000:.0f} ms period: "
                  + ", ".join(f"{g * 1000:.0f}" for g in off[:8]))

# Phase against the heard audio: the null sink has no true output latency, so only the
# steadiness of the steps against the music's own beat counts (the heard tests judge the
# offset). The hits are found in the recording (5 ms peaks rising past half the loudest) and
# give the music's cover period; every step shown while locked is taken modulo it. A step
# is shown on the first frame tick within one display frame of its time, so a step may sit
# a tick (8.3 ms) from the others; a tracker whose period drifts from the music's spreads
# them far wider.
samples = array.array("f")
with open(sys.argv[4], "rb") as f:
    samples.frombytes(f.read())
rate, hop = 48000, 240
peaks = [max(abs(x) for x in samples[i:i + hop]) for i in range(0, len(samples) - hop, hop)]
top = max(peaks, default=0)
hits = [k * hop / rate for k in range(1, len(peaks))
        if peaks[k] > 0.5 * top and peaks[k - 1] < 0.25 * top]
if len(hits) < 4:
    errors.append(f"only {len(hits)} drum hits heard")
elif len(window) >= 8:  # fewer steps are reported above
    # Each hit's count of cover periods from the first, then the period as the slope of the
    # hits against their counts: hits spaced unevenly (a soft one missed, an off-beat one
    # caught) still give it, where their mean spacing does not.
    counts = [round((h - hits[0]) / period) for h in hits]
    mc, mh = sum(counts) / len(counts), sum(hits) / len(hits)
    beat = (sum((c - mc) * (h - mh) for c, h in zip(counts, hits))
            / max(1e-9, sum((c - mc) ** 2 for c in counts)))
    phases = [(s % beat) / beat * 2 * math.pi for s in window]
    mean = cmath.phase(sum(cmath.exp(1j * p) for p in phases) / len(phases))
    devs = sorted(abs((p - mean + math.pi) % (2 * math.pi) - math.pi) / (2 * math.pi) * beat * 1000
                  for p in phases)
    median, p90 = devs[len(devs) // 2], devs[int(0.9 * (len(devs) - 1))]
    print(f"{len(hits)} drum hits heard, a cover every {beat * 1000:.1f} ms; steps from their mean "
          f"phase: median {median:.1f} ms, 90th percentile {p90:.1f} ms, most {devs[-1]:.1f} ms")
    if median > 6 or p90 > 12:
        errors.append(f"steps drift against the heard beat: median {median:.1f} ms, "
                      f"90th percentile {p90:.1f} ms")

# After the pause the covers rest within a little over 2 s.
after = [s for s in shown if s > t_pause]
if after and max(after) > t_pause + 2.5:
    errors.append(f"a step shown {max(after) - t_pause:.2f} s after the pause")
print(f"pulse {bpm:.0f} BPM x {per_beat:g}, {len(window)} steps while locked, "
      f"{len(off)} of {len(gaps)} gaps off the period, last step "
      f"{(max(after) - t_pause) if after else 0:.2f} s after the pause")
if errors:
    sys.exit("\n".join(errors))
PY
echo "ok: covers step on the beat while playing and rest after the pause"
