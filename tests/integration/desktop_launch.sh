#!/usr/bin/env bash
# Launch on a real X desktop: without a tray the menu-bar window opens as an ordinary
# window; with a tray the icon is there and a click drops the window from it; a second
# launch hands over to the running instance and opens its window.
#     bash desktop_launch.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/../../scripts/demo-desktop"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
menu_window() {
    xdotool search --onlyvisible --name '^Sleevora$' 2>/dev/null | head -1
}

# 1. No tray: the window is there at launch, as a normal, decorated window.
start_x_desktop
start_session_bus
demo_start_sleevora "$build"
demo_wait_stage 15
wait_for 10 sh -c "xdotool search --onlyvisible --name '^Sleevora\$'" ||
    fail "without a tray the menu-bar window did not open"
win=$(menu_window)
xprop -id "$win" _NET_WM_WINDOW_TYPE | grep -q NORMAL || fail "the window is not a normal window"
echo "ok: without a tray the window opens at launch"
# An ordinary window stays open when another window takes the focus.
xdotool windowactivate --sync "$win"
spawn xmessage -geometry +600+300 "another window"
wait_for 5 sh -c "xdotool search --onlyvisible --class xmessage"
other=$(xdotool search --onlyvisible --class xmessage | head -1)
xdotool windowactivate --sync "$other"
[ "$(xdotool getactivewindow)" = "$other" ] || fail "the other window did not take the focus"
sleep 0.5
[ -n "$(menu_window)" ] || fail "the ordinary window closed when it lost the focus"
echo "ok: the ordinary window stays open without the focus"
kill "$SLEEVORA_PID"
wait_for 5 sh -c "! kill -0 $SLEEVORA_PID 2>/dev/null"

# 2. With a tray: the icon is shown, the window is not, and a click drops it from the icon.
spawn trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
    --SetDockType true --transparent false
sleep 1
demo_start_sleevora "$build"
demo_wait_stage 15
icon=""
for _ in $(seq 50); do
    icon=$(xwininfo -root -tree | grep -A6 '"panel": ("panel" "trayer")' |
        awk '/\("sleevora" "Sleevora"\)/ {print $1; exit}')
    [ -n "$icon" ] && break
    sleep 0.1
done
[ -n "$icon" ] || fail "no tray icon"
[ -z "$(menu_window)" ] || fail "the window opened although a tray is there"
eval "$(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {print "ix=" $4} /Absolute upper-left Y/ {print "iy=" $4}')"
xdotool mousemove $((ix + 8)) $((iy + 8)) click 1
wait_for 5 sh -c "xdotool search --onlyvisible --name '^Sleevora\$'" || fail "a click on the icon opened nothing"
win=$(menu_window)
eval "$(xdotool getwindowgeometry --shell "$win")"
[ $((Y + HEIGHT)) -le "$iy" ] || fail "the window (y $Y, height $HEIGHT) is not above the icon at $iy"
[ "$X" -le "$ix" ] && [ $((X + WIDTH)) -ge "$ix" ] || fail "the window is not over the icon"
echo "ok: a click on the tray icon drops the window from it"
xdotool mousemove $((ix + 8)) $((iy + 8)) click 1
wait_for 5 sh -c "[ -z \"\$(xdotool search --onlyvisible --name '^Sleevora\$')\" ]" ||
    fail "a second click did not put the window away"

# 3. A second launch opens the running one's window and ends.
start=$SECONDS
"$build/desktop/sleevora" || fail "the second launch failed"
[ $((SECONDS - start)) -le 3 ] || fail "the second launch did not end at once"
kill -0 "$SLEEVORA_PID" || fail "the first instance is gone"
wait_for 5 sh -c "xdotool search --onlyvisible --name '^Sleevora\$'" ||
    fail "the second launch did not open the first one's window"
echo "ok: a second launch opens the running one's window"
