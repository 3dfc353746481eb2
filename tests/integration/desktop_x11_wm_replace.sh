#!/usr/bin/env bash
# The desktop stage while the window manager is replaced (`openbox --replace`): the new
# manager puts a new frame around the panel, and clicks on the desktop, on a tile or
# beside the tiles, still reach the desktop, not the panel or its frame.
#     bash desktop_x11_wm_replace.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/stage.sh"
source "$here/../../scripts/demo-desktop"

stage_covers
demo_start_world
demo_wallpaper "$build"
demo_start_sleevora "$build"
demo_wait_stage 15
sleep 1.5

# check_click_through WHEN: the desktop gets the clicks on the head tile and beside the tiles,
# and a click does not make the panel the active window.
check_click_through() {
    import -window root "$SLEEVORA_TEST_DIR/shot.png"
    local box bw bh bx by
    box=$(colour_box "$SLEEVORA_TEST_DIR/shot.png" ff00ff)
    [ -n "$box" ] || fail "$1: the newest cover is not drawn"
    read -r bw bh bx by <<<"$box"
    local spot
    for spot in "$((bx + bw / 2)) $((by + bh / 2))" "20 20" "640 400"; do
        read -r x y <<<"$spot"
        [ "$(window_under "$x" "$y")" = root ] ||
            fail "$1: a click at $x,$y would go to window $(window_under "$x" "$y"), not the desktop"
    done
    xdotool click 1
    sleep 0.3
    [ "$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $5}')" != "$(printf '0x%x' "$STAGE_WINDOW")" ] ||
        fail "$1: the panel took focus"
}
frame_of_panel() {
    toplevel "$STAGE_WINDOW"
}

check_click_through "at start"
last_frame=$(frame_of_panel)
echo "ok: clicks reach the desktop under the first manager's frame $last_frame"

for round in 1 2; do
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK | awk '{print $5}')
    spawn openbox --sm-disable --replace
    wait_for 10 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window &&
        ! xprop -root _NET_SUPPORTING_WM_CHECK | grep -q '$check\$'"
    # The new manager frames the windows it finds.
    wait_for 5 sh -c "[ \"\$(xwininfo -id $STAGE_WINDOW -children | awk '/Parent window id:/ {print \$4}')\" != \"$(root_window)\" ]"
    sleep 1
    frame=$(frame_of_panel)
    [ "$frame" != "$last_frame" ] || fail "round $round: the panel kept its old frame"
    last_frame=$frame
    check_click_through "after replacing the manager ($round)"
    echo "ok: clicks reach the desktop under the new manager's frame $frame"
done
