#!/usr/bin/env bash
# KDE Plasma on Wayland: KWin, virtual, with XWayland. Sleevora started as a user starts it
# (Qt's Wayland plugin installed, no platform chosen) runs on XWayland: its panel is a
# desktop window at the bottom of the stack on every workspace and lets the pointer
# through; with no tray the menu window opens at its full height.
#     bash desktop_wayland_kwin.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/wayland.sh"
require_commands kwin_wayland
run_xwayland_session start_kwin "$build"
echo "ok: KDE Plasma on Wayland"

# Nested in an X host, where a real pointer moves and clicks.
stop_sleevora
kill "$KWIN_PID"
wait_for 10 sh -c "! kill -0 $KWIN_PID 2>/dev/null"
start_host_x
start_kwin --x11-display "$HOST_DISPLAY"
run_pointer_session "$build"
echo "ok: KDE Plasma on Wayland, with a real pointer"
