#!/usr/bin/env bash
# Outputs of a layer-shell compositor as the desktop panels' screens (headless sway): with
# every display chosen, an output added gets a stage of its own, one taken off is rebuilt
# without, one that comes back has its stage again, and a changed scale draws the tiles at
# the output's pixel density.
#     bash desktop_wayland_sway_outputs.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/wayland.sh"
source "$here/lib/stage.sh"
require_commands convert

stage_covers
mkdir -p "$XDG_CONFIG_HOME/Sleevora"
printf '[General]\ndisplay=all\n' >"$XDG_CONFIG_HOME/Sleevora/Sleevora.conf"
start_sway_session "$build"
sway_give_user "$HOME"
start_sleevora_in_sway

# covers_on OUTPUT: the head cover (the newest, on top) is on that output: prints its box.
covers_on() {
    sway_shot "$SLEEVORA_TEST_DIR/$1.png" "$1"
    colour_box "$SLEEVORA_TEST_DIR/$1.png" "${STAGE_COLOURS[0]}"
}
wait_covers_on() {
    for _ in $(seq 50); do
        [ -n "$(covers_on "$1")" ] && return 0
        sleep 0.2
    done
    return 1
}

wait_covers_on HEADLESS-1 || fail "no covers on the first output"
echo "ok: the covers are on the first output"

swaymsg create_output >/dev/null
wait_for 10 sh -c 'swaymsg -t get_outputs | grep -q HEADLESS-2' || fail "sway made no second output"
swaymsg output HEADLESS-2 resolution 1280x720 position 1920 0 bg "#$SWAY_BACKGROUND" solid_color >/dev/null
wait_covers_on HEADLESS-2 || fail "the added output got no covers"
[ -n "$(covers_on HEADLESS-1)" ] || fail "the first output lost its covers"
read -r w _ <<<"$(covers_on HEADLESS-2)"
# Tiles are sized by their own output's height: 720 x 0.13.
[ $((w - 94)) -le 1 ] && [ $((94 - w)) -le 1 ] || fail "the tile on the 720-line output is $w px wide"
echo "ok: an added output gets a stage of its own, sized for it"

swaymsg output HEADLESS-2 disable >/dev/null
sleep 1
wait_covers_on HEADLESS-1 || fail "after an output went the first lost its covers"
kill -0 "$SLEEVORA_PID" || fail "Sleevora ended when an output went"
swaymsg output HEADLESS-2 enable >/dev/null
wait_covers_on HEADLESS-2 || fail "the output that came back got no covers"
echo "ok: an output taken off and back is rebuilt"

swaymsg output HEADLESS-1 scale 2 >/dev/null
sleep 1
wait_covers_on HEADLESS-1 || fail "no covers at scale 2"
read -r w h _ <<<"$(covers_on HEADLESS-1)"
# 540 logical lines x 0.13 = 70 points, drawn in 140 device pixels.
[ $((w - 140)) -le 2 ] && [ $((140 - w)) -le 2 ] && [ $((h - 140)) -le 2 ] ||
    fail "the tile at scale 2 is ${w}x${h} px"
grep -q "\[desktop\]" "$SLEEVORA_LOG" && fail "the stage complained"
echo "ok: at scale 2 the tiles are drawn in the output's device pixels"
