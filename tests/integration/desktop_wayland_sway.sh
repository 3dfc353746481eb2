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

# 2. The tray icon is there and opens the menu window, the program's only window in sway's
#    tree: the stage is no window.
items=""
for _ in $(seq 50); do
    items=$("${AS_USER[@]}" dbus-send --session --dest=org.kde.StatusNotifierWatcher --print-reply \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems |
        grep -o '"[^"]*"' | tr -d '"' | head -1)
    [ -n "$items" ] && break
    sleep 0.2
done
[ -n "$items" ] || fail "no tray icon"
service=${items%%/*}
path=/${items#*/}
[ "$path" = "/$items" ] && path=/StatusNotifierItem
"${AS_USER[@]}" dbus-send --session --dest="$service" --print-reply "$path" \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:IconName |
    grep -q '"sleevora-symbolic"' || fail "the tray icon is not named sleevora-symbolic"
"${AS_USER[@]}" dbus-send --session --dest="$service" --print-reply "$path" \
    org.kde.StatusNotifierItem.Activate int32:960 int32:10 >/dev/null ||
    fail "the tray icon could not be activated"
wait_for 10 sh -c 'swaymsg -t get_tree | grep -q "\"name\": \"Sleevora\""' ||
    fail "activating the tray icon opened no menu window"
echo "ok: the tray icon opens the menu window"
pid_windows=$(swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(node):
    if node.get("pid") == int(sys.argv[1]):
        yield node.get("name")
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from walk(child)
print("|".join(n or "" for n in walk(json.load(sys.stdin))))' "$SLEEVORA_PID")
[ "$pid_windows" = "Sleevora" ] || fail "the program's windows in sway's tree: '$pid_windows'"
echo "ok: sway lists the menu window alone, no stage window"
# The menu window floats over the workspace: closed again, by the key it answers to.
"${AS_USER[@]}" dbus-send --session --dest="$service" --print-reply "$path" \
    org.kde.StatusNotifierItem.Activate int32:960 int32:10 >/dev/null
wait_for 10 sh -c '! swaymsg -t get_tree | grep -q "\"name\": \"Sleevora\""' ||
    swaymsg '[title="^Sleevora$"] kill' >/dev/null

# 3. The covers step with the music: two shots a few beats apart differ, the background
#    stays the output's own.
find "$music/120" -name track.mp3 >"$SLEEVORA_TEST_DIR/one.m3u"
chmod 0644 "$SLEEVORA_TEST_DIR/one.m3u"
spawn "${AS_USER[@]}" setsid mpv --no-video --ao=pulse --no-terminal --loop-playlist=inf \
    --playlist="$SLEEVORA_TEST_DIR/one.m3u"
beat_log=$XDG_STATE_HOME/Sleevora/beat.log
wait_for 30 grep -q "shown at" "$beat_log" || fail "the covers never stepped"
shown=$(grep -c "shown at" "$beat_log")
sway_shot "$SLEEVORA_TEST_DIR/playing-1.png"
wait_for 10 sh -c "[ \$(grep -c 'shown at' '$beat_log') -ge $((shown + 2)) ]" ||
    fail "the covers stopped stepping"
sway_shot "$SLEEVORA_TEST_DIR/playing-2.png"
[ "$(compare -metric AE "$SLEEVORA_TEST_DIR/playing-1.png" "$SLEEVORA_TEST_DIR/playing-2.png" null: 2>&1)" != 0 ] ||
    fail "the desktop is the same a few steps later"
[ "$(colour_at "$SLEEVORA_TEST_DIR/playing-2.png" 40 300)" = "$SWAY_BACKGROUND" ] ||
    fail "outside the tiles the desktop is not the output's background while stepping"
# Each picture is drawn over the last but one: a cover left behind where it was would
# stretch its colour beyond one tile (1080 x 0.13 = 140 px).
for c in "${STAGE_COLOURS[@]}"; do
    read -r bw bh _ <<<"$(colour_box "$SLEEVORA_TEST_DIR/playing-2.png" "$c")"
    [ "${bw:-0}" -le 141 ] && [ "${bh:-0}" -le 141 ] || fail "cover #$c spans ${bw}x$bh px after steps"
done
echo "ok: the covers step with the music"

# 4. A tiled window on the workspace covers every tile.
swaymsg exec "xmessage -bg white a tiled window" >/dev/null
wait_for 15 sh -c 'swaymsg -t get_tree | grep -q "\"class\": \"Xmessage\""' || fail "no tiled window"
sleep 1
sway_shot "$SLEEVORA_TEST_DIR/covered.png"
for c in "${STAGE_COLOURS[@]}"; do
    [ -z "$(colour_box "$SLEEVORA_TEST_DIR/covered.png" "$c")" ] || fail "cover #$c shows over the tiled window"
done
kill -0 "$SLEEVORA_PID" || fail "Sleevora ended"
echo "ok: the tiled window covers the tiles"
