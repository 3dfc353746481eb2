#!/usr/bin/env bash
# Outputs of a layer-shell compositor as the desktop panels' screens (headless sway): a
# chosen output that is not there leaves the stage on the first until it comes, sized for
# it; with every display chosen each output has a stage of its own; a changed scale rebuilds
# the stage with buffers at the output's pixel density. (Headless sway 1.7 can add outputs
# but not take one off: `output NAME disable` leaves it active.)
#     bash desktop_wayland_sway_outputs.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/wayland.sh"
source "$here/lib/stage.sh"
require_commands convert

# choose DISPLAY_ID: the display setting the program reads at launch.
choose() {
    mkdir -p "$XDG_CONFIG_HOME/Sleevora"
    printf '[General]\ndisplay=%s\n' "$1" >"$XDG_CONFIG_HOME/Sleevora/Sleevora.conf"
    sway_give_user "$XDG_CONFIG_HOME"
}
# covers_on OUTPUT: the box of the head cover (the newest, on top) on that output, if any.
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
restart_sleevora() {
    kill "$SLEEVORA_PID"
    wait_for 5 sh -c "! kill -0 $SLEEVORA_PID 2>/dev/null"
    start_sleevora_in_sway WAYLAND_DEBUG=client
}

stage_covers
choose display-HEADLESS-2
start_sway_session "$build"
sway_give_user "$HOME"
start_sleevora_in_sway WAYLAND_DEBUG=client

wait_covers_on HEADLESS-1 || fail "the chosen output is not there and the first has no covers"
echo "ok: while the chosen output is not there the first has the stage"

swaymsg create_output >/dev/null
wait_for 10 sh -c 'swaymsg -t get_outputs | grep -q HEADLESS-2' || fail "sway made no second output"
swaymsg output HEADLESS-2 resolution 1280x720 position 1920 0 bg "#$SWAY_BACKGROUND" solid_color >/dev/null
wait_covers_on HEADLESS-2 || fail "the chosen output came and got no covers"
read -r w _ <<<"$(covers_on HEADLESS-2)"
# Tiles are sized by their own output's height: 720 x 0.13.
[ $((w - 94)) -le 1 ] && [ $((94 - w)) -le 1 ] || fail "the tile on the 720-line output is $w px wide"
[ -z "$(covers_on HEADLESS-1)" ] || fail "the first output kept covers once the chosen one came"
echo "ok: the chosen output has the stage once it comes, sized for it"

choose all
restart_sleevora
wait_covers_on HEADLESS-1 || fail "with every display chosen the first has no covers"
wait_covers_on HEADLESS-2 || fail "with every display chosen the second has no covers"
echo "ok: with every display chosen each output has a stage"

swaymsg output HEADLESS-1 scale 2 >/dev/null
wait_for 10 grep -q "wl_surface@[0-9]*\.set_buffer_scale(2)" "$SLEEVORA_LOG" ||
    fail "no stage was rebuilt at scale 2"
wait_for 10 sh -c "sed -n '/set_buffer_scale(2)/,\$p' '$SLEEVORA_LOG' | grep -q 'create_buffer(new id wl_buffer@[0-9]*, 0, 1920, 1080, 7680, 0)'" ||
    fail "the stage at scale 2 has no buffer of the output's 1920x1080 pixels"
wait_covers_on HEADLESS-1 || fail "no covers at scale 2"
read -r w h _ <<<"$(covers_on HEADLESS-1)"
# 540 logical lines x 0.13 = 70 points, drawn in 140 device pixels.
[ $((w - 140)) -le 2 ] && [ $((140 - w)) -le 2 ] && [ $((h - 140)) -le 2 ] ||
    fail "the tile at scale 2 is ${w}x${h} px"
wait_covers_on HEADLESS-2 || fail "the other output lost its covers"
grep -q "\[desktop\]" "$SLEEVORA_LOG" && fail "the stage complained"
echo "ok: at scale 2 the stage is rebuilt with buffers in the output's device pixels"
