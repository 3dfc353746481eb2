#!/usr/bin/env bash
# KDE Plasma on Wayland, locked: KWin with its own screen locker, which offers
# org.freedesktop.ScreenSaver on the session bus. While mpv plays a 120 BPM track and the
# covers step on their layer surface, the session is locked as a user locks it (the
# locker's Lock call): Sleevora hears ActiveChanged from the locker and holds the covers,
# and its main thread does a fraction of its work behind the lock screen; after a while the
# capture is held and the whole program nearly rests. The same signal sent by another
# client changes nothing.
#     bash desktop_wayland_kwin_lock.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/wayland.sh"
source "$here/lib/screen_sleep.sh"
require_commands kwin_wayland Xwayland mpv
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
    { echo "SKIP: Qt's Wayland plugin (qt6-wayland) is not installed"; exit $SKIP; }

fail() {
    echo "FAIL: $*" >&2
    echo "--- beat log" >&2
    tail -40 "$log" >&2 || true
    exit 1
}
locker() {
    dbus-send --session --print-reply --dest=org.freedesktop.ScreenSaver /ScreenSaver \
        "org.freedesktop.ScreenSaver.$1"
}

music=$SLEEVORA_TEST_DIR/music
demo_make_tracks "$music" 2>/dev/null
start_session_bus
start_pulseaudio demo
KWIN_LOCKSCREEN=1 start_kwin
wait_for 10 locker GetActive || fail "KWin's screen locker is not on the session bus"
sleep 2
start_sleevora_in_session "$build"
demo_play "$music/120"
log=$XDG_STATE_HOME/Sleevora/beat.log
wait_for 30 grep -q "pulse [0-9]* BPM" "$log" || fail "no pulse found"
sleep 3
[ "$(shown_between 0)" -gt 4 ] || fail "the covers do not step before the lock"
measure_awake
spoof_ignored

asleep_by "the session locked" locker Lock
held_asleep "the session locked, 10 s on"
locker GetActive | grep -q "boolean true" || fail "the locker does not say it is active"
kill -0 "$SLEEVORA_PID" || fail "Sleevora ended"
