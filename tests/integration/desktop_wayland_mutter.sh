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
require_commands mutter Xwayland xdotool xprop
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
    { echo "SKIP: Qt's Wayland plugin (qt6-wayland) is not installed"; exit $SKIP; }

start_session_bus
start_mutter
# X programs started in the compositor's first seconds may not be shown.
sleep 2
spawn xmessage -geometry 400x200+600+300 "another window"
wait_for 10 sh -c 'xdotool search --onlyvisible --class xmessage'
other=$(xdotool search --onlyvisible --class xmessage | head -1)

start_sleevora_in_session "$build"
check_panel_below "$other"
check_menu_full_height
kill -0 "$SLEEVORA_PID" || fail "Sleevora ended"
echo "ok: GNOME on Wayland"
