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
kill "$SLEEVORA_PID"
wait_for 5 sh -c "! kill -0 $SLEEVORA_PID 2>/dev/null"
start_mutter_nested
sleep 3
spawn xmessage -geometry 400x200+600+300 "another window"
wait_for 10 sh -c 'xdotool search --onlyvisible --class xmessage'
other=$(xdotool search --onlyvisible --class xmessage | head -1)
start_sleevora_in_session "$build"
wait_for 15 sh -c 'xdotool search --onlyvisible --name "^Sleevora Desktop\$"' ||
    fail "no desktop panel in nested GNOME"
sleep 1
check_clicks_pass "$other"
echo "ok: GNOME on Wayland, with a real pointer"
