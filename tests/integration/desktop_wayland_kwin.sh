#!/usr/bin/env bash
# KDE Plasma on Wayland: KWin, virtual, with XWayland. KWin offers layer-shell, so Sleevora
# started as a user starts it (Qt's Wayland plugin installed, no platform chosen) puts its
# stage on a layer surface below every window, not on an XWayland window; its menu window
# still runs on XWayland and, with no tray, opens at its full height. Nested in an X host, a
# real click on a window reaches it and the host's screen shows the covers.
#     bash desktop_wayland_kwin.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/stage.sh"
source "$here/lib/wayland.sh"
require_commands kwin_wayland Xwayland xdotool xprop xmessage convert
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
    { echo "SKIP: Qt's Wayland plugin (qt6-wayland) is not installed"; exit $SKIP; }
# The program's own Wayland connection, logged.
export WAYLAND_DEBUG=client
stage_covers
start_session_bus
start_kwin
sleep 2
start_sleevora_in_session "$build"
check_layer_stage
check_menu_full_height
kill -0 "$SLEEVORA_PID" || fail "Sleevora ended"
echo "ok: KDE Plasma on Wayland"

# Nested in an X host, where a real pointer moves and clicks.
stop_sleevora
kill "$KWIN_PID"
wait_for 10 sh -c "! kill -0 $KWIN_PID 2>/dev/null"
start_host_x
start_kwin --x11-display "$HOST_DISPLAY"
run_pointer_session "$build" check_layer_stage
# Right of the menu window (which shows the covers too), where the path has the newest.
DISPLAY=$HOST_DISPLAY import -window root -crop 620x1080+1300+0 +repage "$SLEEVORA_TEST_DIR/host.png"
for c in "${STAGE_COLOURS[@]}"; do
    [ -n "$(colour_box "$SLEEVORA_TEST_DIR/host.png" "$c")" ] || fail "cover #$c is not on KWin's screen"
done
echo "ok: KDE Plasma on Wayland, with a real pointer"
