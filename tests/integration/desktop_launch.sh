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
    demo_search_windows --onlyvisible --name '^Sleevora$' | head -1
}
# find_icon: the program's icon in trayer's panel; sets icon, ix and iy (its top-left).
find_icon() {
    icon=""
    for _ in $(seq 50); do
        icon=$(xwininfo -root -tree | grep -A6 '"panel": ("panel" "trayer")' |
            awk '/\("sleevora" "Sleevora"\)/ {print $1; exit}')
        [ -n "$icon" ] && break
        sleep 0.1
    done
    [ -n "$icon" ] || fail "no tray icon"
    eval "$(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {print "ix=" $4} /Absolute upper-left Y/ {print "iy=" $4}')"
}
# start_with_tray: a tray at the bottom right, then the program, whose icon is found.
start_with_tray() {
    spawn trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
        --SetDockType true --transparent false
    sleep 1
    demo_start_sleevora "$build"
    demo_wait_stage 15
    find_icon
}
# open_from_icon: a click on the icon; sets win and its X, Y, WIDTH and HEIGHT.
open_from_icon() {
    xdotool mousemove $((ix + 8)) $((iy + 8)) click 1
    wait_for 5 sh -c "xdotool search --onlyvisible --name '^Sleevora\$'" ||
        fail "a click on the icon opened nothing"
    win=$(menu_window)
    eval "$(xdotool getwindowgeometry --shell "$win")"
}
stop_sleevora() {
    kill "$SLEEVORA_PID"
    wait_for 5 sh -c "! kill -0 $SLEEVORA_PID 2>/dev/null"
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
other=$(demo_search_windows --onlyvisible --class xmessage | head -1)
xdotool windowactivate --sync "$other"
[ "$(xdotool getactivewindow)" = "$other" ] || fail "the other window did not take the focus"
sleep 0.5
[ -n "$(menu_window)" ] || fail "the ordinary window closed when it lost the focus"
echo "ok: the ordinary window stays open without the focus"
stop_sleevora

# 2. With a tray: the icon is shown, the window is not, and a click drops it from the icon.
start_with_tray
[ -z "$(menu_window)" ] || fail "the window opened although a tray is there"
open_from_icon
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

# 4. A screen too short for the whole window, 600 pixels tall: the window, framed or dropped
# up from a tray at the bottom, stays on the screen (and off the icon), and "Quit Sleevora"
# at the end of its content is reached with the mouse wheel.
stop_sleevora
rm -f "$SLEEVORA_TEST_DIR/display"
SCREEN_SIZE=1280x600 start_x_desktop
demo_start_sleevora "$build"
demo_wait_stage 15
wait_for 10 sh -c "xdotool search --onlyvisible --name '^Sleevora\$'" ||
    fail "without a tray the menu-bar window did not open on the short screen"
win=$(menu_window)
# The window, its frame included, lies within the screen's 600 pixels.
framed_fits() {
    eval "$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ {print "wy=" $4} /Height/ {print "wh=" $2}')"
    read -r frame_top frame_bottom < <(xprop -id "$win" _NET_FRAME_EXTENTS | tr -d , |
        awk '/=/ {print $5, $6}')
    [ -n "${frame_bottom:-}" ] || return 1
    [ $((wy - frame_top)) -ge 0 ] && [ $((wy + wh + frame_bottom)) -le 600 ]
}
wait_for 3 framed_fits ||
    fail "the framed window (y $wy, height $wh, frame $frame_top/$frame_bottom) leaves the 600-pixel screen"
echo "ok: on a short screen the framed window fits the screen"
stop_sleevora

start_with_tray
open_from_icon
[ "$Y" -ge 0 ] && [ $((Y + HEIGHT)) -le "$iy" ] ||
    fail "the window (y $Y, height $HEIGHT) is not between the screen's top and the icon at $iy"
echo "ok: on a short screen the window fits above the icon"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
for _ in $(seq 20); do
    xdotool click 5
done
sleep 1
# The footer's right-hand button, at the end of the content scrolled into view.
xdotool mousemove $((X + WIDTH - 60)) $((Y + HEIGHT - 30)) click 1
wait_for 5 sh -c "! kill -0 $SLEEVORA_PID 2>/dev/null" ||
    fail "Quit Sleevora could not be reached by scrolling"
echo "ok: on a short screen Quit Sleevora is reached by scrolling"
