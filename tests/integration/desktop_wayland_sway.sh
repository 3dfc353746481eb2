#!/usr/bin/env bash
# sway (wlroots) with XWayland keeps no X window below the others: Sleevora started inside
# it shows no panel, so it covers none of the user's windows, logs one line naming the
# reason and keeps its tray icon, whose menu window still opens. sway refuses to run as
# root, so the session runs as a throwaway user made here.
#     bash desktop_wayland_sway.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/wayland.sh"
require_commands sway swaymsg swaybar Xwayland setpriv
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
    { echo "SKIP: Qt's Wayland plugin (qt6-wayland) is not installed"; exit $SKIP; }

user=""
as_user=()
# Waits for the user's last programs (the bar, XWayland) to follow sway out, then removes
# the user.
end_user() {
    for _ in $(seq 50); do
        pgrep -u "$user" >/dev/null || break
        sleep 0.1
    done
    userdel --force "$user" 2>/dev/null
}
if [ "$(id -u)" -eq 0 ]; then
    require_commands useradd userdel
    user=sleevora-sway-$$
    useradd --system --no-create-home --home-dir "$HOME" --shell /usr/sbin/nologin "$user" ||
        { echo "SKIP: cannot create a user to run sway as"; exit $SKIP; }
    # Everything the user ran ends before the user goes, also when the test is stopped.
    trap 'status=$?; set +e; _sleevora_cleanup; end_user; exit $status' EXIT
    trap 'exit 143' TERM INT
    chmod 0711 "$SLEEVORA_TEST_DIR"
    chown -R "$user:" "$HOME" "$XDG_RUNTIME_DIR"
    # Runs a command as that user, in place (so a spawned pid is the command's own).
    as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
fi

# The program as the user can run it: where the build folder is closed to others (under
# /root, say), a copy (it carries its views and icons inside).
sleevora=$build/desktop/sleevora
if ! "${as_user[@]}" test -x "$sleevora"; then
    mkdir -p "$SLEEVORA_TEST_DIR/bin"
    cp "$sleevora" "$SLEEVORA_TEST_DIR/bin/"
    chmod 0755 "$SLEEVORA_TEST_DIR/bin" "$SLEEVORA_TEST_DIR/bin/sleevora"
    sleevora=$SLEEVORA_TEST_DIR/bin/sleevora
fi

# The user's own session bus.
spawn "${as_user[@]}" dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
wait_for 10 "${as_user[@]}" dbus-send --session --dest=org.freedesktop.DBus --print-reply / \
    org.freedesktop.DBus.GetId

config=$SLEEVORA_TEST_DIR/sway.config
cat >"$config" <<CONFIG
output HEADLESS-1 resolution 1920x1080 position 0 0
xwayland enable
bar {
    tray_output *
}
CONFIG
chmod 0644 "$config"
unset WAYLAND_DISPLAY DISPLAY
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
spawn "${as_user[@]}" sway -c "$config" >"$SLEEVORA_TEST_DIR/sway.log" 2>&1
wait_for 20 sh -c "ls $XDG_RUNTIME_DIR/sway-ipc.*.sock" || { cat "$SLEEVORA_TEST_DIR/sway.log"; fail "sway did not start"; }
SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
export SWAYSOCK
wait_for 10 swaymsg -t get_version
# The bar is the tray host: wait until it watches for tray icons.
wait_for 15 "${as_user[@]}" dbus-send --session --dest=org.kde.StatusNotifierWatcher --print-reply \
    /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered ||
    fail "the bar has no tray"

# The symbolic tray icon installed for this user, as `cmake --install` into ~/.local does.
icons=$XDG_DATA_HOME/icons/hicolor/symbolic/apps
mkdir -p "$icons"
cp "$here/../../desktop/sleevora-symbolic.svg" "$icons/"
[ -n "$user" ] && chown -R "$user:" "$XDG_DATA_HOME"

# Started from the session, as its launcher would: sway's environment, no platform chosen.
SLEEVORA_LOG=$SLEEVORA_TEST_DIR/sleevora.log
touch "$SLEEVORA_LOG"
chmod 0666 "$SLEEVORA_LOG"
swaymsg exec "unset QT_QPA_PLATFORM; exec $sleevora > $SLEEVORA_LOG 2>&1" >/dev/null
wait_for 15 pgrep -f -x "$sleevora" || fail "Sleevora did not start"
SLEEVORA_PID=$(pgrep -f -x "$sleevora" | head -1)
_sleevora_pids+=("$SLEEVORA_PID")

wait_for 15 grep -q "no desktop panel" "$SLEEVORA_LOG" || fail "no line says why there is no panel"
[ "$(grep -c "no desktop panel" "$SLEEVORA_LOG")" -eq 1 ] || fail "the reason is logged more than once"
grep -q "no desktop panel: the compositor sway keeps no window below the others" "$SLEEVORA_LOG" ||
    fail "the line does not name sway"
echo "ok: one log line names the reason"

# The tray icon is there; activating it opens the menu window; no panel ever appears.
items=""
for _ in $(seq 50); do
    items=$("${as_user[@]}" dbus-send --session --dest=org.kde.StatusNotifierWatcher --print-reply \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems |
        grep -o '"[^"]*"' | tr -d '"' | head -1)
    [ -n "$items" ] && break
    sleep 0.2
done
[ -n "$items" ] || fail "no tray icon"
echo "ok: the tray icon is there"
service=${items%%/*}
path=/${items#*/}
[ "$path" = "/$items" ] && path=/StatusNotifierItem
"${as_user[@]}" dbus-send --session --dest="$service" --print-reply "$path" \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:IconName |
    grep -q '"sleevora-symbolic"' || fail "the tray icon is not named sleevora-symbolic"
echo "ok: the tray is told the symbolic icon's name, to draw it in the panel's colours"
"${as_user[@]}" dbus-send --session --dest="$service" --print-reply "$path" \
    org.kde.StatusNotifierItem.Activate int32:960 int32:10 >/dev/null ||
    fail "the tray icon could not be activated"
wait_for 10 sh -c 'swaymsg -t get_tree | grep -q "\"name\": \"Sleevora\""' ||
    fail "activating the tray icon opened no menu window"
echo "ok: the tray icon opens the menu window"
sleep 1
if swaymsg -t get_tree | grep -q '"name": "Sleevora Desktop"'; then
    fail "a desktop panel was made, over the user's windows"
fi
kill -0 "$SLEEVORA_PID" || fail "Sleevora ended"
echo "ok: no panel covers the windows on sway"
if [ -n "${SWAY_SHOT:-}" ]; then
    "${as_user[@]}" env WAYLAND_DISPLAY=wayland-1 grim "$HOME/shot.png" && cp "$HOME/shot.png" "$SWAY_SHOT"
fi
