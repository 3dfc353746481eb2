#!/usr/bin/env bash
# sway (wlroots) offers layer-shell: Sleevora started inside it as its autostart would puts
# the covers on a layer surface below every window. A screenshot of an empty workspace shows
# the collected covers over the output's own background, and they step with the music from
# mpv; a tiled window covers them; sway lists no window of the program's but the menu
# window, which the tray icon still opens.
#     bash desktop_wayland_sway.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/wayland.sh"
source "$here/lib/stage.sh"
source "$here/../../scripts/demo-desktop"
require_commands mpv playerctl convert xmessage

music=$SLEEVORA_TEST_DIR/music
demo_make_tracks "$music" 2>/dev/null
stage_covers
# The symbolic tray icon installed for this user, as `cmake --install` into ~/.local does.
icons=$XDG_DATA_HOME/icons/hicolor/symbolic/apps
mkdir -p "$icons"
cp "$here/../../desktop/sleevora-symbolic.svg" "$icons/"

start_sway_session "$build"
sway_give_user "$HOME"
start_sleevora_in_sway

# 1. The covers on the empty workspace, over the output's background.
for _ in $(seq 50); do
    sway_shot "$SLEEVORA_TEST_DIR/first.png"
    [ -n "$(colour_box "$SLEEVORA_TEST_DIR/first.png" "${STAGE_COLOURS[0]}")" ] && break
    sleep 0.2
done
for c in "${STAGE_COLOURS[@]}"; do
    [ -n "$(colour_box "$SLEEVORA_TEST_DIR/first.png" "$c")" ] || fail "cover #$c is not on the desktop"
done
[ "$(colour_at "$SLEEVORA_TEST_DIR/first.png" 40 300)" = "$SWAY_BACKGROUND" ] ||
    fail "outside the tiles the desktop is not the output's background"
grep -q "no desktop panel" "$SLEEVORA_LOG" && fail "the program says it has no panel"
echo "ok: the covers are on the desktop, over the output's background"
