# The screen sleeping, as Sleevora sees it: what its beat log and its main thread show while
# the screen sleeps and after it wakes. Source after env.sh; set `log` to the beat log and
# SLEEVORA_PID first, and call measure_awake while the covers step.
#
#     measure_awake
#     spoof_ignored
#     asleep_by "the screen saver" xset s activate
#     awake_by "the screen saver ended" xset s reset

# Steps shown after media time $1 (and before $2, when given).
shown_between() {
    awk -v from="$1" -v to="${2:-1e12}" \
        '$2 == "shown" && $4 + 0 > from + 0 && $4 + 0 < to + 0 { n++ } END { print n + 0 }' "$log"
}
# logged_since LINES TEXT: the beat log has TEXT past its first LINES lines.
logged_since() {
    tail -n +"$(($1 + 1))" "$log" | grep -qF "$2"
}
# The main thread's time on a processor (ns) and its context switches (each a wake-up or a
# preemption) so far.
main_counts() {
    local task=/proc/$SLEEVORA_PID/task/$SLEEVORA_PID
    echo "$(cut -d' ' -f1 "$task/schedstat") $(awk '/ctxt_switches/ { n += $2 } END { print n }' "$task/status")"
}
# main_use_over SECONDS: the main thread's microseconds on a processor and its wake-ups,
# per second over that time.
main_use_over() {
    local before after
    before=$(main_counts)
    sleep "$1"
    after=$(main_counts)
    echo "$before $after" | awk -v s="$1" '{ printf "%d %d\n", ($3 - $1) / 1000 / s, ($4 - $2) / s }'
}

# The whole program's context switches so far, over all its threads.
program_switches() {
    cat /proc/"$SLEEVORA_PID"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n }'
}
# Whether the record stream named "Sleevora capture" is corked: "yes", "no", or nothing.
capture_corked() {
    pactl list source-outputs | awk '/^Source Output/ { corked = "" }
        /Corked:/ { corked = $2 } /media.name = "Sleevora capture"/ { print corked; exit }'
}
capture_is_corked() {
    [ "$(capture_corked)" = yes ]
}

# measure_awake: the main thread's use and the whole program's wake-ups while the covers
# step, for asleep_by and held_asleep to compare.
measure_awake() {
    local before
    before=$(program_switches)
    read -r awake_us awake_wakes < <(main_use_over 4)
    awake_program=$((($(program_switches) - before) / 4))
}

# held_asleep WHAT: the screen still asleep, after a while the capture is corked, the sink's
# latency is the player's own again, and the whole program nearly rests.
held_asleep() {
    local what=$1 before wakes
    wait_for 15 capture_is_corked ||
        fail "$what: the capture was not held while the screen slept (corked: '$(capture_corked)')"
    sleep 1
    before=$(program_switches)
    sleep 4
    wakes=$((($(program_switches) - before) / 4))
    [ "$wakes" -lt $((awake_program / 5)) ] ||
        fail "$what: with capture held the program woke $wakes times/s, $awake_program awake"
    # The held stream no longer pulls the sink's latency down to the capture's 20 ms: the
    # player's own request sets it, as without Sleevora.
    local configured
    configured=$(pactl list sinks | awk '/configured/ { print $(NF - 1); exit }')
    [ "${configured:-0}" -gt 30000 ] ||
        fail "$what: with capture held the sink's latency is configured at ${configured:-?} µs"
    echo "ok: $what: capture held; the program wakes $wakes times/s, $awake_program awake;" \
        "the sink's latency configured at $((configured / 1000)) ms"
}

# spoof_ignored: a client that does not own the screen saver's name sends its ActiveChanged
# (true), on both savers' interfaces; the covers keep stepping.
spoof_ignored() {
    local from t_sent saver
    from=$(wc -l <"$log")
    t_sent=$(monotonic_now)
    for saver in org.freedesktop.ScreenSaver org.gnome.ScreenSaver; do
        dbus-send --session --type=signal "/${saver//.//}" "$saver.ActiveChanged" boolean:true
    done
    sleep 2
    ! logged_since "$from" "screen asleep" || fail "a signal from a client that is no screen saver put the screen to sleep"
    [ "$(shown_between "$t_sent")" -ge 4 ] || fail "the covers stopped after a spoofed screen-saver signal"
    echo "ok: a screen-saver signal from another client is ignored"
}
# asleep_by COMMAND...: runs the command that blanks the screen and checks what follows.
asleep_by() {
    local what=$1 us wakes from
    shift
    from=$(wc -l <"$log")
    "$@"
    wait_for 5 logged_since "$from" "screen asleep: covers held" || fail "$what: the screen's sleep was not noticed"
    sleep 0.5
    read -r us wakes < <(main_use_over 4)
    # From the moment it was noticed: a locker may take a while to lock.
    local during
    during=$(shown_between "$(tail -n +"$((from + 1))" "$log" | awk '/screen asleep: covers held/ { print $1; exit }')")
    [ "$during" = 0 ] || fail "$what: $during steps drawn while the screen slept"
    # Asleep the main thread still takes the tracker's steps and reports, and ticks at the
    # slow cadence; drawing the steps is most of what it does awake.
    [ "$us" -lt $((awake_us / 2)) ] && [ "$wakes" -lt "$awake_wakes" ] ||
        fail "$what: the main thread took $us µs/s and woke $wakes times/s asleep, $awake_us µs/s and $awake_wakes/s awake"
    echo "ok: $what: no step drawn; main thread $us µs/s and $wakes wake-ups/s asleep, $awake_us µs/s and $awake_wakes/s awake"
}
# awake_by COMMAND...: brings the screen back and checks the covers step on the beat again.
awake_by() {
    local what=$1 t_wake from
    shift
    from=$(wc -l <"$log")
    t_wake=$(monotonic_now)
    "$@"
    wait_for 5 logged_since "$from" "screen awake" || fail "$what: the screen's wake was not noticed"
    sleep 3
    # The steps shown since follow the beat the tracker kept while the screen slept: each gap
    # is a whole number of cover periods, within 10 ms.
    local judged
    judged=$(/usr/bin/python3 - "$log" "$t_wake" <<'PY'
import re, sys
t_wake = float(sys.argv[2])
shown, period = [], None
for line in open(sys.argv[1], encoding="utf-8"):
    message = line.rstrip("\n").partition("  ")[2]
    if m := re.fullmatch(r"shown at (\d+\.\d+)", message):
        if float(m.group(1)) > t_wake:
            shown.append(float(m.group(1)))
    elif m := re.match(r"pulse (\d+) BPM × ([\d.]+) per beat", message):
        period = 60 / float(m.group(1)) / float(m.group(2))
gaps = [b - a for a, b in zip(shown, shown[1:])]
off = [g for g in gaps if period and abs(g - period * max(1, round(g / period))) > 0.010]
if len(shown) < 4 or not period or len(off) > len(gaps) // 10:
    sys.exit(f"{len(shown)} steps, {len(off)} of {len(gaps)} gaps off the beat")
print(f"{len(shown)} steps, {len(gaps) - len(off)} of {len(gaps)} gaps on the {period * 1000:.0f} ms period")
PY
) || fail "$what: the covers did not step on the beat after the screen woke"
    echo "ok: $what: $judged in the 3 s after"
}

