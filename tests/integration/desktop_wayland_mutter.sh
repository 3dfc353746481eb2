#!/usr/bin/env bash
# GNOME on Wayland: GNOME's compositor, headless, with XWayland. Sleevora started as a user
# starts it (Qt's Wayland plugin installed, no platform chosen) runs on XWayland: its panel
# is a desktop window at the bottom of the stack on every workspace and lets the pointer
# through; with no tray the menu window opens at its full height.
#     bash desktop_wayland_mutter.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/wayland.sh"
require_commands mutter
run_xwayland_session start_mutter "$build"
echo "ok: GNOME on Wayland, headless"

# Nested in an X host, where a real pointer moves and clicks.
stop_sleevora
start_mutter_nested
run_pointer_session "$build"
echo "ok: GNOME on Wayland, with a real pointer"
