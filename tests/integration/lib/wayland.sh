# Headless Wayland compositors with XWayland for the desktop tests, and the checks they share.
# Source after env.sh; needs start_session_bus first. Each start_* leaves WAYLAND_DISPLAY,
# DISPLAY and XAUTHORITY set to the compositor's, as a session would for its programs.
#
#     start_mutter | start_kwin
#     start_sleevora_in_session "$build"     # QT_QPA_PLATFORM unset, as a user starts it

# demo_search_windows, for window searches that a window going away must not end.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/demo-desktop"

# Exit code the test runner counts as skipped.
SKIP=77

# require_commands CMD...: skips the test when a package is not installed.
require_commands() {
    local c
    for c in "$@"; do
        if ! command -v "$c" >/dev/null 2>&1; then
            echo "SKIP: $c is not installed (scripts/deps installs it)"
            exit $SKIP
        fi
    done
}

fail() {
    echo "FAIL: $*" >&2
    [ -n "${SLEEVORA_LOG:-}" ] && [ -f "$SLEEVORA_LOG" ] && sed 's/^/  sleevora: /' "$SLEEVORA_LOG" >&2
    exit 1
}

# GNOME's compositor, headless, with XWayland coming up by itself.
start_mutter() {
    local log=$SLEEVORA_TEST_DIR/mutter.log
    spawn mutter --headless --wayland --virtual-monitor 1920x1080 --wayland-display=wayland-m \
        >"$log" 2>&1
    wait_for 30 grep -q "Using public X11 display" "$log" || { cat "$log"; fail "no XWayland"; }
    export WAYLAND_DISPLAY=wayland-m
    DISPLAY=$(grep -o "Using public X11 display :[0-9]*" "$log" | head -1 | grep -o ':[0-9]*')
    export DISPLAY
    XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -1)
    export XAUTHORITY
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
    wait_for 15 xdpyinfo
    wait_for 15 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'
}

# An Xvfb host for a nested compositor; HOST_DISPLAY is its display.
start_host_x() {
    spawn Xvfb -displayfd 3 -screen 0 2000x1200x24 -nolisten tcp -noreset \
        3>"$SLEEVORA_TEST_DIR/host-display"
    wait_for 10 test -s "$SLEEVORA_TEST_DIR/host-display"
    HOST_DISPLAY=":$(cat "$SLEEVORA_TEST_DIR/host-display")"
    DISPLAY=$HOST_DISPLAY wait_for 10 xdpyinfo
}

# GNOME's compositor nested in an Xvfb host window at the host's top left, for real pointer
# input: HOST_DISPLAY is the host, where xdotool moves and clicks as a user's mouse would.
start_mutter_nested() {
    start_host_x
    local log=$SLEEVORA_TEST_DIR/mutter-nested.log
    DISPLAY=$HOST_DISPLAY MUTTER_DEBUG_DUMMY_MODE_SPECS=1920x1080 \
        spawn mutter --nested --wayland --wayland-display=wayland-mn >"$log" 2>&1
    wait_for 30 grep -q "Using public X11 display" "$log" || { cat "$log"; fail "no XWayland"; }
    export WAYLAND_DISPLAY=wayland-mn
    DISPLAY=$(grep -o "Using public X11 display :[0-9]*" "$log" | head -1 | grep -o ':[0-9]*')
    export DISPLAY
    XAUTHORITY=$(ls -t "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -1)
    export XAUTHORITY
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
    wait_for 15 xdpyinfo
    wait_for 15 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'
}

# host_pointer_to X Y: moves the host's pointer into the nested compositor at X Y, from
# outside it (nested mutter reports entering a window, not moving inside one).
host_pointer_to() {
    DISPLAY=$HOST_DISPLAY xdotool mousemove 1990 1190
    sleep 0.4
    DISPLAY=$HOST_DISPLAY xdotool mousemove "$1" "$2"
    sleep 0.6
}

# check_clicks_pass OTHER: a real click on the button of the X window OTHER (an xmessage,
# older than the panel) reaches it, so it closes: the panel took it neither by lying above
# the window nor by holding the pointer.
check_clicks_pass() {
    window_box "$1"
    # xmessage's button sits at its bottom left. The first entry after start-up may go
    # unreported: enter twice.
    host_pointer_to $((wx + 27)) $((wy + wh - 19))
    host_pointer_to $((wx + 27)) $((wy + wh - 19))
    DISPLAY=$HOST_DISPLAY xdotool click 1
    wait_for 5 sh -c "! xdotool search --onlyvisible --class xmessage" ||
        fail "a click on the window above the panel did not reach it"
    echo "ok: a real click reaches the window above the panel"
}

# KDE's compositor, virtual, with XWayland. The packaged binary carries a file capability
# that fails without the right to use it; a copy without it runs. KWin tells its own
# programs where XWayland is: a first program writes that down.
#     start_kwin [--x11-display HOST]    # nested in an X host instead of virtual
# KWIN_LOCKSCREEN=1 keeps KWin's screen locker (org.freedesktop.ScreenSaver) in the session.
start_kwin() {
    local backend=(--virtual) lock=(--no-lockscreen)
    [ $# -gt 0 ] && backend=("$@")
    [ "${KWIN_LOCKSCREEN:-0}" = 1 ] && lock=()
    local kwin=$SLEEVORA_TEST_DIR/kwin_wayland
    cp /usr/bin/kwin_wayland "$kwin"
    local env=$SLEEVORA_TEST_DIR/kwin.env
    rm -f "$env"
    spawn "$kwin" "${backend[@]}" --xwayland --width 1920 --height 1080 --socket wayland-k \
        "${lock[@]}" \
        "sh -c 'env > $env.part && mv $env.part $env && exec sleep 100000'" \
        >"$SLEEVORA_TEST_DIR/kwin.log" 2>&1
    KWIN_PID=${_sleevora_pids[-1]}
    wait_for 30 test -s "$env" || { cat "$SLEEVORA_TEST_DIR/kwin.log"; fail "KWin started no program"; }
    export WAYLAND_DISPLAY=wayland-k
    DISPLAY=$(sed -n 's/^DISPLAY=//p' "$env")
    export DISPLAY
    XAUTHORITY=$(sed -n 's/^XAUTHORITY=//p' "$env")
    if [ -n "$XAUTHORITY" ]; then export XAUTHORITY; else unset XAUTHORITY; fi
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
    [ -n "$DISPLAY" ] || fail "KWin gave its programs no X display"
    wait_for 15 xdpyinfo
    wait_for 15 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'
}

# Starts Sleevora the way the session's launcher would: no platform chosen.
start_sleevora_in_session() {
    local build=$1
    SLEEVORA_LOG=$SLEEVORA_TEST_DIR/sleevora.log
    (unset QT_QPA_PLATFORM; exec "$build/desktop/sleevora") >"$SLEEVORA_LOG" 2>&1 &
    _sleevora_pids+=($!)
    SLEEVORA_PID=$!
}

# x_windows NAME: the X windows titled exactly NAME.
x_windows() {
    xdotool search --name "^$1\$" 2>/dev/null || true
}

# window_box ID: the window's place on the screen as wx, wy, ww, wh (xdotool's geometry of
# a framed window is off by the frame).
window_box() {
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "wx=" $4}
        /Absolute upper-left Y/ {print "wy=" $4} /Width:/ {print "ww=" $2}
        /Height:/ {print "wh=" $2}')"
}

# check_panel_below OTHER: the panel runs on XWayland as a desktop window, lowest in the
# stacking order (below the X window OTHER), on every workspace, out of taskbar and pager,
# and the pointer over it is over whatever lies beneath, never over the panel.
check_panel_below() {
    local other=$1
    local panel
    wait_for 15 sh -c 'xdotool search --onlyvisible --name "^Sleevora Desktop\$"' ||
        fail "no desktop panel on XWayland (was Sleevora started on Wayland?)"
    panel=$(demo_search_windows --onlyvisible --name "^Sleevora Desktop\$" | head -1)
    xprop -id "$panel" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DESKTOP ||
        fail "the panel is not of desktop type"
    echo "ok: the panel is a desktop window on XWayland"

    local stacking first
    wait_for 10 sh -c "xprop -root _NET_CLIENT_LIST_STACKING | grep -q '$(printf 0x%x "$other")'" ||
        fail "the other window is not managed"
    stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
    first=$(echo "$stacking" | awk '{print $1}')
    [ "$((first))" = "$((panel))" ] || fail "the panel is not lowest in the stacking order: $stacking"
    echo "ok: the panel is lowest in the stacking order"

    local desktop state
    desktop=$(xprop -id "$panel" _NET_WM_DESKTOP | awk -F' = ' '{print $2}')
    state=$(xprop -id "$panel" _NET_WM_STATE)
    if [ "$desktop" != "4294967295" ] && ! echo "$state" | grep -q STICKY; then
        fail "the panel is not on every workspace (desktop $desktop, $state)"
    fi
    echo "ok: the panel is on every workspace"
    echo "$state" | grep -q SKIP_TASKBAR || fail "the panel shows in the taskbar: $state"

    # Where the panel alone covers the screen the pointer is over the desktop; over the other
    # window it is over that window. The X server decides from input shapes and stacking.
    window_box "$other"
    xdotool mousemove 1700 900
    sleep 0.3
    eval "$(xdotool getmouselocation --shell)"
    [ "$((WINDOW))" != "$((panel))" ] || fail "the pointer over the desktop is over the panel"
    echo "  the pointer over the desktop is over window $WINDOW (the panel is $panel)"
    xdotool mousemove $((wx + ww / 2)) $((wy + wh / 2))
    sleep 0.3
    eval "$(xdotool getmouselocation --shell)"
    [ "$((WINDOW))" != "$((panel))" ] || fail "the pointer over the other window is over the panel"
    # The window under the pointer is the other window or the frame around it.
    xwininfo -tree -id "$WINDOW" | grep -q "$(printf 0x%x "$other")" ||
        fail "the pointer over the other window is over $WINDOW instead"
    echo "ok: the pointer passes through the panel to what lies beneath"
}

# check_menu_full_height: with no tray the menu window opened at launch with the size its
# content asks for (the window's own minimum), not cut short by the window manager.
check_menu_full_height() {
    wait_for 15 sh -c 'xdotool search --onlyvisible --name "^Sleevora\$"' ||
        fail "without a tray the menu window did not open at launch"
    local win hints min
    win=$(demo_search_windows --onlyvisible --name "^Sleevora\$" | head -1)
    sleep 1
    hints=$(xprop -id "$win" WM_NORMAL_HINTS)
    min=$(echo "$hints" | awk '/minimum size/ {print $NF}')
    [ -n "$min" ] || fail "the menu window names no minimum size: $hints"
    window_box "$win"
    [ "$wh" -eq "$min" ] || fail "the menu window is $wh px high, its content $min px"
    [ "$wh" -gt 500 ] || fail "the menu window is only $wh px high"
    [ $((wy + wh)) -le 1080 ] || fail "the menu window reaches below the screen (y $wy)"
    echo "ok: the menu window has its full height ($wh px)"
}

# run_xwayland_session START BUILD: the whole check of a compositor with XWayland (START is
# start_mutter or start_kwin): another X window first, then Sleevora as a user starts it;
# its panel stays under that window and lets the pointer through, and the menu window,
# with no tray to drop from, opens at launch at its full height.
run_xwayland_session() {
    local start=$1 build=$2
    require_commands Xwayland xdotool xprop xmessage
    [ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
        { echo "SKIP: Qt's Wayland plugin (qt6-wayland) is not installed"; exit $SKIP; }
    start_session_bus
    "$start"
    # X programs started in a compositor's first seconds may never be shown.
    sleep 2
    spawn xmessage -geometry 400x200+600+300 "another window"
    wait_for 10 sh -c 'xdotool search --onlyvisible --class xmessage'
    local other
    other=$(demo_search_windows --onlyvisible --class xmessage | head -1)
    start_sleevora_in_session "$build"
    check_panel_below "$other"
    check_menu_full_height
    kill -0 "$SLEEVORA_PID" || fail "Sleevora ended"
}

# run_pointer_session BUILD [WAIT]: in a nested compositor just started, an X window first,
# then Sleevora as a user starts it; once its panel is up (WAIT, by default the XWayland
# panel's window) a real click on that window reaches it.
run_pointer_session() {
    local build=$1 wait=${2:-wait_xwayland_panel} other
    sleep 2
    spawn xmessage -geometry 400x200+600+300 "another window"
    wait_for 10 sh -c 'xdotool search --onlyvisible --class xmessage'
    other=$(demo_search_windows --onlyvisible --class xmessage | head -1)
    start_sleevora_in_session "$build"
    "$wait"
    sleep 1
    check_clicks_pass "$other"
}

wait_xwayland_panel() {
    wait_for 15 sh -c 'xdotool search --onlyvisible --name "^Sleevora Desktop\$"' ||
        fail "no desktop panel in the nested compositor"
}

# check_layer_stage: the stage is a layer surface of the compositor's (the program runs with
# WAYLAND_DEBUG=client, which logs its own Wayland connection): asked for on the bottom layer
# under the program's name for it, given the output's whole size and drawn into; and no X
# window stands for it.
check_layer_stage() {
    local width=${1:-1920} height=${2:-1080}
    wait_for 15 grep -q "zwlr_layer_surface_v1@[0-9]*\.configure([0-9]*, $width, $height)" \
        "$SLEEVORA_LOG" || fail "the compositor configured no layer surface of ${width}x$height"
    grep -q 'get_layer_surface(new id zwlr_layer_surface_v1@[0-9]*, wl_surface@[0-9]*, wl_output@[0-9]*, 1, "sleevora-stage")' \
        "$SLEEVORA_LOG" || fail "the layer surface is not on the bottom layer"
    wait_for 10 grep -q "wl_surface@[0-9]*\.attach(wl_buffer@" "$SLEEVORA_LOG" ||
        fail "nothing was drawn on the layer surface"
    [ -z "$(x_windows "Sleevora Desktop")" ] || fail "an X window stands for the stage"
    echo "ok: the stage is a layer surface on the bottom layer, not an X window"
}

# stop_sleevora: ends the running Sleevora, so the next one is not a second launch.
stop_sleevora() {
    kill "$SLEEVORA_PID"
    wait_for 5 sh -c "! kill -0 $SLEEVORA_PID 2>/dev/null"
}

# start_sway_session BUILD [CONFIG_LINES]: headless sway (wlroots) with XWayland, a bar
# that hosts the tray and a 1920x1080 output whose background is the plain colour
# SWAY_BACKGROUND; PulseAudio with a null sink "a" and the session bus of the same user.
# sway refuses to run as root: as root, all of it runs as a throwaway user made here, who
# leaves with its programs when the test ends. Sets AS_USER (a command prefix for that
# user, empty when not root), SLEEVORA_BIN (the program as that user can run it) and
# SWAYSOCK and SWAY_PID; the user's WAYLAND_DISPLAY is wayland-1.
SWAY_BACKGROUND=336699
start_sway_session() {
    local build=$1 extra=${2:-}
    require_commands sway swaymsg swaybar Xwayland setpriv grim pulseaudio
    AS_USER=()
    _sway_user=""
    if [ "$(id -u)" -eq 0 ]; then
        require_commands useradd userdel
        _sway_user=sleevora-sway-$$
        useradd --system --no-create-home --home-dir "$HOME" --shell /usr/sbin/nologin \
            "$_sway_user" || { echo "SKIP: cannot create a user to run sway as"; exit $SKIP; }
        # Everything the user ran ends before the user goes, also when the test is stopped.
        trap 'status=$?; set +e; _sleevora_cleanup; _end_sway_user; exit $status' EXIT
        trap 'exit 143' TERM INT
        chmod 0711 "$SLEEVORA_TEST_DIR"
        chown -R "$_sway_user:" "$HOME" "$XDG_RUNTIME_DIR"
        # Runs a command as that user, in place (so a spawned pid is the command's own).
        AS_USER=(setpriv --reuid="$_sway_user" --regid="$(id -g "$_sway_user")" --clear-groups --)
    fi

    # Where the build folder is closed to the user (under /root, say), a copy of the
    # program (it carries its views and icons inside).
    SLEEVORA_BIN=$build/desktop/sleevora
    if ! "${AS_USER[@]}" test -x "$SLEEVORA_BIN"; then
        mkdir -p "$SLEEVORA_TEST_DIR/bin"
        cp "$SLEEVORA_BIN" "$SLEEVORA_TEST_DIR/bin/"
        chmod 0755 "$SLEEVORA_TEST_DIR/bin" "$SLEEVORA_TEST_DIR/bin/sleevora"
        SLEEVORA_BIN=$SLEEVORA_TEST_DIR/bin/sleevora
    fi

    spawn "${AS_USER[@]}" dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    wait_for 10 "${AS_USER[@]}" dbus-send --session --dest=org.freedesktop.DBus --print-reply / \
        org.freedesktop.DBus.GetId
    spawn "${AS_USER[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --disallow-exit -L module-native-protocol-unix -L "module-null-sink sink_name=a" \
        --log-target=file:"$XDG_RUNTIME_DIR/pulse.log"
    wait_for 15 "${AS_USER[@]}" pactl info || fail "PulseAudio did not start"

    local config=$SLEEVORA_TEST_DIR/sway.config
    cat >"$config" <<CONFIG
output HEADLESS-1 resolution 1920x1080 position 0 0 bg #$SWAY_BACKGROUND solid_color
xwayland enable
bar {
    tray_output *
}
$extra
CONFIG
    chmod 0644 "$config"
    unset WAYLAND_DISPLAY DISPLAY
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        spawn "${AS_USER[@]}" sway -c "$config" >"$SLEEVORA_TEST_DIR/sway.log" 2>&1
    SWAY_PID=${_sleevora_pids[-1]}
    wait_for 20 sh -c "ls $XDG_RUNTIME_DIR/sway-ipc.*.sock" ||
        { cat "$SLEEVORA_TEST_DIR/sway.log"; fail "sway did not start"; }
    SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
    export SWAYSOCK
    wait_for 10 swaymsg -t get_version
    # The bar is the tray host: wait until it watches for tray icons.
    wait_for 15 "${AS_USER[@]}" dbus-send --session --dest=org.kde.StatusNotifierWatcher \
        --print-reply /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered ||
        fail "the bar has no tray"
}

_end_sway_user() {
    for _ in $(seq 50); do
        pgrep -u "$_sway_user" >/dev/null || break
        sleep 0.1
    done
    userdel --force "$_sway_user" 2>/dev/null
}

# sway_give_user PATH...: hands files made here to the session's user.
sway_give_user() {
    [ -n "${_sway_user:-}" ] && chown -R "$_sway_user:" "$@"
    return 0
}

# start_sleevora_in_sway [ENV...]: the program started from the session as its autostart
# would (sway's environment, no Qt platform chosen); SLEEVORA_PID and SLEEVORA_LOG.
start_sleevora_in_sway() {
    SLEEVORA_LOG=$SLEEVORA_TEST_DIR/sleevora.log
    touch "$SLEEVORA_LOG"
    chmod 0666 "$SLEEVORA_LOG"
    swaymsg exec "unset QT_QPA_PLATFORM; exec env $* $SLEEVORA_BIN > $SLEEVORA_LOG 2>&1" >/dev/null
    wait_for 15 pgrep -f -x "$SLEEVORA_BIN" || fail "Sleevora did not start"
    SLEEVORA_PID=$(pgrep -f -x "$SLEEVORA_BIN" | head -1)
    _sleevora_pids+=("$SLEEVORA_PID")
}

# sway_shot FILE [OUTPUT]: a screenshot of the whole layout, or of one output.
sway_shot() {
    local file=$1 shot=$XDG_RUNTIME_DIR/shot-$$.png
    if [ $# -gt 1 ]; then
        "${AS_USER[@]}" env WAYLAND_DISPLAY=wayland-1 grim -o "$2" "$shot"
    else
        "${AS_USER[@]}" env WAYLAND_DISPLAY=wayland-1 grim "$shot"
    fi
    mv "$shot" "$file"
}
