"""Checks the probe's tick covers against the clicks in its own recording.

    click_timing.py PROBE_OUT RECORDING.wav TOLERANCE_S

The recording holds the analysed blocks back to back, in the order of the probe's block
lines. Each click's onset (the first sample above a third of full scale after a quiet
stretch) is turned into presentation time as the driver converts samples: the start of its
block in media time, plus its place in the block, plus the output latency the tap reported.
Every grid tick (a positive id) presented after the first locked pulse must lie within the
tolerance of a click; sub-ticks (negative ids) fall between clicks and are skipped.
Prints the figures and exits non-zero when a tick is off or nothing locked.
"""
import bisect
import struct
import sys
import wave


def main():
    out_path, wav_path, tolerance = sys.argv[1], sys.argv[2], float(sys.argv[3])
    latency = locked_at = None
    block_starts, block_first = [], [0]
    ticks = []
    for line in open(out_path):
        f = line.split()
        if not f:
            continue
        if f[0] == 'block':
            block_starts.append(float(f[1]))
            block_first.append(block_first[-1] + int(f[4]))
        elif f[0] == 'tap' and f[2] == '1' and latency is None:
            latency = float(f[3])
        elif f[0] == 'pulse' and float(f[2]) > 0 and locked_at is None:
            locked_at = float(f[1])
        elif f[0] == 'cover' and f[2] == 'tick' and f[3] != '-' and int(f[3]) > 0:
            ticks.append(float(f[1]))
    if not block_starts or latency is None:
        sys.exit('no blocks or no running tap')
    if locked_at is None:
        sys.exit('the tracker never locked')

    w = wave.open(wav_path)
    rate, n = w.getframerate(), w.getnframes()
    samples = struct.unpack('<%dh' % n, w.readframes(n))

    def presented(i):
        k = bisect.bisect_right(block_first, i) - 1
        return block_starts[k] + (i - block_first[k]) / rate + latency

    onsets, quiet = [], int(0.2 * rate)
    last = -quiet
    for i in range(min(n, block_first[-1])):
        if abs(samples[i]) > 32767 / 3:
            if i - last >= quiet:
                onsets.append(presented(i))
            last = i
    if len(onsets) < 4:
        sys.exit('only %d clicks in the recording' % len(onsets))

    # Ticks decided after the lock and presented while clicks were still playing.
    checked = [t for t in ticks if locked_at < t < onsets[-1] + 0.1]
    if not checked:
        sys.exit('no tick covers after the lock')
    errors = [min((t - o for o in onsets), key=abs) for t in checked]
    worst = max(abs(e) for e in errors)
    mean = sum(errors) / len(errors)
    print('%d clicks, %d ticks after the lock, mean offset %+.1f ms, worst %.1f ms' %
          (len(onsets), len(checked), mean * 1000, worst * 1000))
    if worst > tolerance:
        sys.exit('a tick is %.1f ms from the nearest click' % (worst * 1000))


main()
