#!/usr/bin/env bash
# The stage's Wayland connection is its own: when the compositor goes away the stage ends
# with one log line and the program goes on. Here the windows run on an X server (Xvfb)
# that outlives the compositor, headless sway, whose layer surfaces hold the stage.
#     bash desktop_wayland_sway_lost.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/wayland.sh"
source "$here/lib/stage.sh"
require_commands Xvfb openbox convert

stage_covers
start_sway_session "$build"
sway_give_user "$HOME"
start_x_desktop
SLEEVORA_LOG=$SLEEVORA_TEST_DIR/sleevora.log
"${AS_USER[@]}" env QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-1 "$SLEEVORA_BIN" \
    >"$SLEEVORA_LOG" 2>&1 &
SLEEVORA_PID=$!
_sleevora_pids+=("$SLEEVORA_PID")

for _ in $(seq 50); do
    sway_shot "$SLEEVORA_TEST_DIR/before.png"
    [ -n "$(colour_box "$SLEEVORA_TEST_DIR/before.png" "${STAGE_COLOURS[0]}")" ] && break
    sleep 0.2
done
[ -n "$(colour_box "$SLEEVORA_TEST_DIR/before.png" "${STAGE_COLOURS[0]}")" ] ||
    fail "no covers on sway's output"
[ -z "$(x_windows "Sleevora Desktop")" ] || fail "a stage window on the X server as well"
echo "ok: the stage is on sway while the windows are on X"

kill "$SWAY_PID"
wait_for 10 grep -q "the Wayland compositor went away" "$SLEEVORA_LOG" ||
    fail "no line says the stage ended"
sleep 2
kill -0 "$SLEEVORA_PID" 2>/dev/null || fail "the program ended with the compositor"
[ "$(grep -c "\[desktop\]" "$SLEEVORA_LOG")" -eq 1 ] || fail "more than one line on the stage's end"
echo "ok: the compositor going away ends the stage with one log line, not the program"
