#!/usr/bin/env bash
# Under a locale with a decimal comma (German, French) the running program still writes its
# numbers with a point: every beat-log stamp and step, and the journal's latency line.
#     bash desktop_locale.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/../../scripts/demo-desktop"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start_x_desktop
start_session_bus
start_pulseaudio demo
music=$SLEEVORA_TEST_DIR/music
demo_make_tracks "$music" >/dev/null 2>&1
demo_play "$music"
log=$(demo_beat_log)
for locale in de_DE.UTF-8 fr_FR.UTF-8; do
    env LC_ALL=$locale /usr/bin/printf '%.1f' 0.5 2>/dev/null | grep -q '0,5' ||
        fail "$locale gives no decimal comma here (is locales-all installed?)"
    rm -f "$log"  # so that only this run's lines are waited for
    LANG=$locale LC_ALL=$locale demo_start_sleevora "$build"
    wait_for 20 grep -q '  shown at ' "$log" || fail "$locale: no step shown"
    sleep 3
    kill "$SLEEVORA_PID"
    wait "$SLEEVORA_PID" 2>/dev/null || true
    bad=$(grep -Ev '^[0-9]+\.[0-9]{3}  ' "$log" || true)
    [ -z "$bad" ] || fail "$locale: beat-log lines without a C stamp: $bad"
    bad=$(grep -E '[0-9],[0-9]' "$log" || true)
    [ -z "$bad" ] || fail "$locale: numbers with a decimal comma in the beat log: $bad"
    grep -Eq '  shown at [0-9]+\.[0-9]{3}$' "$log" || fail "$locale: no shown-at line"
    grep -Eq 'output latency [0-9]+\.[0-9]{3}s' "$SLEEVORA_TEST_DIR/sleevora.log" ||
        fail "$locale: the journal's latency line: $(grep latency "$SLEEVORA_TEST_DIR/sleevora.log")"
    echo "ok: under $locale the beat log ($(wc -l <"$log") lines) and the journal write points"
done
