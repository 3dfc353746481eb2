"""When the listener hears each moment of a track, from mpv's own clock, and how far the
probe's cover steps land from the track's beat grid.

    heard.py sample SOCKET OUT        poll mpv's audio-pts (JSON IPC) against CLOCK_MONOTONIC
                                      until mpv goes away; one "<monotonic> <pts>" line each
    heard.py check PTS PROBE_OUT PERIOD [--from T] [--from-cover T] [--until T]
                                      [--median S] [--p90 S] [--max-spread S]
                                      [--judge shown|planned] [--offset S]
                                      fit pts against the clock, map every cover presented
                                      after the first lock at or after --from (and after
                                      --from-cover, before --until) to track time and measure
                                      its distance to the nearest beat or half-beat of PERIOD,
                                      less --offset (where the steps are meant to land)

`audio-pts` is the position less the audio output's delay: what is being heard now. It lies
on a straight line against the monotonic clock, so a fitted line tells when any position is
heard. Samples where the position stands still (the first second on PulseAudio) are left out.
A check prints its figures and exits non-zero when the median or the 90th percentile is over.
"""
import json
import socket
import sys
import time


def sample(path, out_path):
    for _ in range(100):
        try:
            s = socket.socket(socket.AF_UNIX)
            s.connect(path)
            break
        except OSError:
            time.sleep(0.05)
    else:
        sys.exit('no mpv at %s' % path)
    f = s.makefile('rwb', buffering=0)
    with open(out_path, 'w') as out:
        while True:
            t0 = time.clock_gettime(time.CLOCK_MONOTONIC)
            try:
                f.write(b'{"command": ["get_property", "audio-pts"], "request_id": 1}\n')
                while True:
                    line = f.readline()
                    if not line:
                        return
                    reply = json.loads(line)
                    if reply.get('request_id') == 1:
                        break
            except (OSError, ValueError):
                return
            t1 = time.clock_gettime(time.CLOCK_MONOTONIC)
            pts = reply.get('data')
            if isinstance(pts, (int, float)) and t1 - t0 < 0.005:
                out.write('%.6f %.6f\n' % ((t0 + t1) / 2, pts))
                out.flush()
            time.sleep(0.05)


def fit(points):
    """The line pts = a + t: a null sink plays in real time on the monotonic clock, so only
    the offset is fitted, as the median (mpv's estimate of its output delay wanders by tens
    of milliseconds on PipeWire; a least-squares slope follows that wander)."""
    moving = [p for i, p in enumerate(points)
              if 0 < i and p[1] != points[i - 1][1] and p[1] > 1.0]
    n = len(moving)
    if n < 10:
        sys.exit('only %d moving audio-pts samples' % n)
    offsets = sorted(p - t for t, p in moving)
    a = offsets[n // 2]
    spread = sorted(abs(o - a) for o in offsets)[n // 2]
    return a, 1.0, spread, moving


def pace(moving):
    """How fast the track is heard against the monotonic clock: the least-squares slope."""
    n = len(moving)
    mt = sum(t for t, _ in moving) / n
    mp = sum(p for _, p in moving) / n
    var = sum((t - mt) ** 2 for t, _ in moving)
    return sum((t - mt) * (p - mp) for t, p in moving) / var if var > 0 else 1.0


def check(args):
    pts_path, probe_path, period = args[0], args[1], float(args[2])
    opts = dict(zip(args[3::2], args[4::2]))
    since = float(opts.get('--from', '-1e9'))
    # Covers from this time on only, without waiting for a new lock after it.
    from_cover = float(opts.get('--from-cover', '-1e9'))
    until = float(opts.get('--until', '1e18'))
    median_max = float(opts.get('--median', '0.015'))
    p90_max = float(opts.get('--p90', '0.035'))
    # A reference that wanders more than this (mpv's clock on PipeWire sometimes does, by tens
    # of milliseconds) cannot judge the steps: the figures are printed, not judged.
    spread_max = float(opts.get('--max-spread', '1e9'))
    # What is judged: the steps on screen, or the covers' own presentation times (when the
    # whole process, its frame loop too, is held up, only the plan can be on time).
    judged = opts.get('--judge', 'shown')
    # Where the steps are meant to land against the beat: the user's sync offset.
    offset = float(opts.get('--offset', '0'))
    points = [tuple(map(float, l.split())) for l in open(pts_path) if l.strip()]
    # The line is fitted to the stretch judged: a player moved to another sink counts its
    # output delay afresh.
    start = max(since, from_cover)
    window = [p for p in points if start - 1 <= p[0] <= until + 1]
    a, b, worst, moving = fit(window if len(window) >= 20 else points)
    # A sink that does not keep time makes every figure below meaningless: PipeWire's null
    # sink times each cycle from when its timer fired, so on a machine whose timers fire late
    # (a busy virtual machine: 0.2 ms a wake-up) it plays a few per cent slow. Like a
    # wandering reference, that is told, not judged.
    speed = pace(moving)
    if abs(speed - 1) > 0.005:
        print('not judged: the sink played at %.2f %% of real time (this machine\'s timers '
              'fire late)' % (speed * 100))
        return
    first_t, last_t = moving[0][0], moving[-1][0]
    locked = None
    covers, decided, shown = [], [], []
    for line in open(probe_path):
        f = line.split()
        if len(f) >= 3 and f[0] == 'pulse' and float(f[2]) > 0 and float(f[1]) >= since \
                and locked is None:
            locked = float(f[1])
        elif f and f[0] == 'cover' and locked is not None:
            covers.append(float(f[1]))
        elif f and f[0] == 'shown' and locked is not None:
            decided.append(float(f[1]))
            shown.append(float(f[-1]))
    if locked is None:
        sys.exit('the tracker never locked after %.1f' % since)
    half = period / 2

    def distances(times):
        out = []
        for t in times:
            if t <= max(locked, since, from_cover) or t >= min(until, last_t) or t <= first_t:
                continue
            pos = a + b * (t - offset)
            out.append((pos - round(pos / half) * half) / b)
        return out

    def figures(errors):
        signed = sorted(errors)
        errors = sorted(abs(e) for e in errors)
        return (errors[len(errors) // 2], errors[min(len(errors) - 1, int(0.9 * len(errors)))],
                signed[len(signed) // 2])

    # Judged on the steps as they reach the screen, a display frame after the frame loop
    # decides to show them (the beat log's "shown at", printed beside them with the covers'
    # own presentation times, to tell timing from scheduling).
    errors = distances(shown)
    if len(errors) < 5:
        sys.exit('only %d shown steps to check' % len(errors))
    med, p90, mid = figures(errors)
    line = '%d steps on screen: median %.1f ms, 90th percentile %.1f ms from the grid (signed median ' \
           '%+.1f ms); reference spread %.1f ms' % (len(errors), med * 1000, p90 * 1000,
                                                   mid * 1000, worst * 1000)
    at = distances(decided)
    if len(at) >= 5:
        line += '; "shown at": median %.1f, 90th %.1f, signed %+.1f ms' % tuple(
            x * 1000 for x in figures(at))
    planned = distances(covers)
    if len(planned) >= 5:
        cm, cp, cs = figures(planned)
        line += '; covers as planned: median %.1f, 90th %.1f, signed %+.1f ms' % (
            cm * 1000, cp * 1000, cs * 1000)
        if judged == 'planned':
            med, p90 = cm, cp
    elif judged == 'planned':
        sys.exit('only %d planned covers to check' % len(planned))
    print(line)
    if worst > spread_max:
        print('not judged: the reference wanders by %.1f ms' % (worst * 1000))
        return
    if med > median_max or p90 > p90_max:
        sys.exit('%s off the beat: median %.1f ms, 90th percentile %.1f ms'
                 % ('covers' if judged == 'planned' else 'steps', med * 1000, p90 * 1000))


if __name__ == '__main__':
    if sys.argv[1] == 'sample':
        sample(sys.argv[2], sys.argv[3])
    else:
        check(sys.argv[2:])
