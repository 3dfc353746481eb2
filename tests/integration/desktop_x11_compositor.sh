#!/usr/bin/env bash
# The desktop stage on an X desktop with a plain-colour root (no background picture, as
# `xsetroot -solid` leaves it) while a compositing manager comes and goes: the desktop's
# colour shows around the tiles in every mode, never black, and the panel is rebuilt in
# the right mode (see-through with a compositor, opaque without) within a second. A
# published picture that can no longer be read leaves the desktop's colour, not black.
#     bash desktop_x11_compositor.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/stage.sh"
source "$here/../../scripts/demo-desktop"

plain=336699
stage_covers
demo_start_world
xsetroot -solid "#$plain"
demo_start_sleevora "$build"
demo_wait_stage 15
sleep 1.5

# The panel's depth: 32 for a see-through (ARGB) window, 24 for an opaque one.
panel_depth() {
    local window
    window=$(demo_search_windows --name "^Sleevora Desktop" | head -1)
    [ -n "$window" ] && xwininfo -id "$window" 2>/dev/null | awk '/Depth:/ {print $2}'
    true
}
# check_desktop SHOT WHEN [COLOUR]: the tiles are drawn and the desktop's colour shows far
# from them.
check_desktop() {
    local desktop=${3:-$plain}
    import -window root "$1"
    [ -n "$(colour_box "$1" ff00ff)" ] || fail "$2: the newest cover is not drawn"
    local x y
    for x in 5 640 1270; do
        for y in 5 400 760; do
            [ "$(colour_at "$1" "$x" "$y")" = "$desktop" ] ||
                fail "$2: the desktop at $x,$y shows #$(colour_at "$1" "$x" "$y"), not #$desktop"
        done
    done
}
# wait_depth DEPTH: waits at most a second for the panel to be rebuilt with that depth and
# prints how long it took in milliseconds.
wait_depth() {
    local start now
    start=$(date +%s%N)
    while [ "$(panel_depth)" != "$1" ]; do
        now=$(date +%s%N)
        [ $(((now - start) / 1000000)) -lt 1000 ] || return 1
        sleep 0.02
    done
    echo $((($(date +%s%N) - start) / 1000000))
}

[ "$(panel_depth)" = 24 ] || fail "without a compositor the panel has depth $(panel_depth)"
check_desktop "$SLEEVORA_TEST_DIR/plain.png" "no compositor"
echo "ok: without a compositor or a picture the desktop's colour shows around the tiles"

spawn xcompmgr -n
compositor_pid=${_sleevora_pids[-1]}
ms=$(wait_depth 32) || fail "no see-through panel within a second of the compositor starting"
sleep 0.5
# xcompmgr paints a root without a picture grey itself: that is the desktop now.
check_desktop "$SLEEVORA_TEST_DIR/composited.png" "with a compositor" 808080
echo "ok: see-through within ${ms} ms of a compositor starting"

kill "$compositor_pid"
ms=$(wait_depth 24) || fail "no opaque panel within a second of the compositor stopping"
sleep 0.5
check_desktop "$SLEEVORA_TEST_DIR/uncomposited.png" "after the compositor stopped"
echo "ok: opaque over the desktop's colour within ${ms} ms of the compositor stopping"

# A picture whose pixmap is gone (its setter's resources freed) is still named on the root
# window but can't be read. Nothing announces it; the next rebuild finds it unreadable.
green=2e8b57
convert -size 1280x800 "xc:#$green" "$SLEEVORA_TEST_DIR/green.png"
"$build/desktop/sleevora-demo-wallpaper" "$SLEEVORA_TEST_DIR/green.png"
wait_for 5 sh -c "import -window root '$SLEEVORA_TEST_DIR/picture.png' &&
    [ \"\$(convert '$SLEEVORA_TEST_DIR/picture.png' -format '%[hex:u.p{5,5}]' info: | cut -c1-6)\" = 2E8B57 ]" ||
    fail "the panel does not show the new picture"
xkill -id "$(xprop -root _XROOTPMAP_ID | awk '{print $5}')" >/dev/null
spawn xcompmgr -n
wait_depth 32 >/dev/null || fail "no see-through panel within a second of the second compositor"
kill "${_sleevora_pids[-1]}"
wait_depth 24 >/dev/null || fail "no opaque panel within a second of the second compositor stopping"
sleep 0.5
check_desktop "$SLEEVORA_TEST_DIR/unreadable.png" "with an unreadable picture" "$green"
kill -0 "$SLEEVORA_PID" || fail "the app ended"
echo "ok: an unreadable picture leaves the desktop's colour around the tiles"
