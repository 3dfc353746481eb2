#!/usr/bin/env bash
# The desktop stage on a real X desktop (Xvfb, openbox, a tray): the panel stays below a
# normal window, lets clicks through, is on every virtual desktop, draws the collected
# covers where the path says, and follows a change of the screen's size.
#     bash desktop_stage.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/stage.sh"
source "$here/../../scripts/demo-desktop"

stage_covers
demo_start_world
demo_wallpaper "$build"
demo_start_sleevora "$build"
demo_wait_stage 15
sleep 2

root=$(root_window)

# 1. The covers are drawn on their slots: the head (the newest cover, on top) fills a
#    square of the tile side centred on its slot of the path for the visible area.
import -window root "$SLEEVORA_TEST_DIR/start.png"
read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
# "side x y": the tile side and the centre of the head's slot (n covers) on the path for the
# visible area the window manager publishes, computed here from the path's definition.
expected_head() {
    local workarea
    workarea=$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}')
    /usr/bin/python3 - $workarea "$sh" "$1" <<'PY'
import math, sys
x, y, w, h, sh, n = map(float, sys.argv[1:7])
side = math.floor(sh * 0.13 + 0.5)
margin = 0.5 * side + 24
hx = 0.86 * (w / 2 - margin); hy = 0.86 * (h / 2 - margin)
ax = hx if hx >= 1 else 1
ay = hy / 0.35355339059327373 if hy >= 1 else 2.8284271247461903
cx, cy = x + w / 2, y + h / 2
pts = []
for i in range(2048):
    t = i * 0.00048828125 * 2 * math.pi
    s, c = math.sin(t), math.cos(t)
    d = 1 + s * s
    pts.append((cx + ax * c / d, cy - ay * s * c / d))
L = [0.0]
for k in range(2048):
    a, b = pts[k], pts[(k + 1) % 2048]
    L.append(L[-1] + math.hypot(b[0] - a[0], b[1] - a[1]))
spacing = max(1, 0.24 * side)
N = max(8, int(math.floor(L[-1] / spacing + 0.5)))
step = L[-1] / N
slots, j = [], 0
for k in range(N):
    a = k * step
    while j < 2047 and L[j + 1] < a:
        j += 1
    f = (a - L[j]) / (L[j + 1] - L[j]) if L[j + 1] - L[j] > 0 else 0
    p, q = pts[j], pts[(j + 1) % 2048]
    slots.append((p[0] + f * (q[0] - p[0]), p[1] + f * (q[1] - p[1])))
head = slots[int(n - 1) % N]
print(int(side), round(head[0]), round(head[1]))
PY
}
expected=$(expected_head 4)
read -r side hx hy <<<"$expected"
box=$(colour_box "$SLEEVORA_TEST_DIR/start.png" ff00ff)
[ -n "$box" ] || fail "the newest cover is not on the desktop"
read -r bw bh bx by <<<"$box"
cx=$((bx + bw / 2))
cy=$((by + bh / 2))
[ $((bw - side)) -le 1 ] && [ $((side - bw)) -le 1 ] && [ $((bh - side)) -le 1 ] ||
    fail "head tile is ${bw}x${bh}, expected ${side}x${side}"
[ $((cx - hx)) -le 1 ] && [ $((hx - cx)) -le 1 ] && [ $((cy - hy)) -le 1 ] && [ $((hy - cy)) -le 1 ] ||
    fail "head tile centred at $cx,$cy, expected its slot at $hx,$hy"
for c in 00ffff ffff00 ff8000; do
    [ -n "$(colour_box "$SLEEVORA_TEST_DIR/start.png" "$c")" ] || fail "cover #$c is not drawn"
done
# Without a compositor the panel shows the desktop picture, not black, around the tiles.
[ "$(colour_at "$SLEEVORA_TEST_DIR/start.png" 5 5)" != "000000" ] || fail "panel hides the desktop"
echo "ok: tiles on their slots (side $side, head at $cx,$cy)"

# A new desktop picture shows behind the tiles at once.
convert -size "${sw}x${sh}" xc:'#204060' "$SLEEVORA_TEST_DIR/plain.png"
"$build/desktop/sleevora-demo-wallpaper" "$SLEEVORA_TEST_DIR/plain.png"
wait_for 5 sh -c "import -window root '$SLEEVORA_TEST_DIR/repainted.png' &&
    [ \"\$(convert '$SLEEVORA_TEST_DIR/repainted.png' -format '%[hex:u.p{5,5}]' info: | cut -c1-6)\" = 204060 ]" ||
    fail "the panel did not follow the new desktop picture"
echo "ok: follows a new desktop picture"

# 2. A normal window over the head tile: the X server stacks it above the panel, and the
#    screenshot shows the window, not the cover.
spawn xlogo -geometry 120x120+$((hx - 60))+$((hy - 60)) -bg white -fg black
logo_pid=${_sleevora_pids[-1]}
wait_for 10 sh -c 'xdotool search --class xlogo >/dev/null'
logo=$(demo_search_windows --class xlogo | head -1)
sleep 1
xdotool windowactivate --sync "$logo" 2>/dev/null || true
sleep 0.5
order=$(xwininfo -root -children | awk '/^ +0x/ {print $1}')
panel_top=$(toplevel "$STAGE_WINDOW")
logo_top=$(toplevel "$logo")
panel_pos=$(grep -n -x "$panel_top" <<<"$order" | cut -d: -f1)
logo_pos=$(grep -n -x "$logo_top" <<<"$order" | cut -d: -f1)
[ -n "$panel_pos" ] && [ -n "$logo_pos" ] || fail "windows not found among the root's children"
# xwininfo lists the root's children from the top of the stack down.
[ "$logo_pos" -lt "$panel_pos" ] || fail "the normal window is not above the panel"
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
[ "$(awk '{print $1}' <<<"$stacking")" = "$(printf '0x%x' "$STAGE_WINDOW")" ] ||
    fail "the panel is not at the bottom of the window manager's stack: $stacking"
import -window root "$SLEEVORA_TEST_DIR/covered.png"
[ "$(colour_at "$SLEEVORA_TEST_DIR/covered.png" "$hx" "$hy")" != "ff00ff" ] ||
    fail "the cover shows through the normal window"
echo "ok: a normal window stays above the panel"
kill "$logo_pid"
wait_for 5 sh -c '! xdotool search --class xlogo >/dev/null'
sleep 0.3

# 3. Clicks pass through: the server finds no window of ours under a tile, the click goes
#    to the desktop, and the panel never becomes the active window.
xdotool mousemove "$hx" "$hy"
sleep 0.2
eval "$(xdotool getmouselocation --shell)"
under=$(printf '0x%x' "$WINDOW")
[ "$under" = "$root" ] || [ "$WINDOW" = "0" ] ||
    fail "a click on a tile would go to window $under ($(xwininfo -id "$under" | grep -E 'xwininfo|geometry' | tr '\n' ' ')), not to the desktop"
xdotool click 1
sleep 0.3
active=$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $5}')
[ "$active" != "$(printf '0x%x' "$STAGE_WINDOW")" ] || fail "the panel took focus"
echo "ok: clicks go through the panel"

# 4. On every virtual desktop.
desktops=$(xprop -root _NET_NUMBER_OF_DESKTOPS | awk '{print $3}')
[ "$desktops" -ge 2 ] || fail "the window manager has one desktop only"
[ "$(xprop -id "$STAGE_WINDOW" _NET_WM_DESKTOP | awk '{print $3}')" = "4294967295" ] ||
    fail "the panel is not on all desktops"
wmctrl -s 1
sleep 0.5
import -window root "$SLEEVORA_TEST_DIR/desktop2.png"
[ -n "$(colour_box "$SLEEVORA_TEST_DIR/desktop2.png" ff00ff)" ] || fail "no covers on desktop 2"
wmctrl -s 0
echo "ok: on every virtual desktop"

# 5. The screen's visible area changes (a panel with a strut appears at the top): the
#    panel is rebuilt and the head moves to its slot on the new path. (Xvfb cannot change
#    its screen size at run time; a new visible area takes the same rebuild path.)
spawn trayer --edge top --align left --widthtype pixel --width 200 --height 60 \
    --SetDockType true --SetPartialStrut true --transparent false
wait_for 10 sh -c "xprop -root _NET_WORKAREA | grep -q '= 0, 60,'"
sleep 1.5
demo_wait_stage 5
read -r side hx hy <<<"$(expected_head 4)"
import -window root "$SLEEVORA_TEST_DIR/resized.png"
box=$(colour_box "$SLEEVORA_TEST_DIR/resized.png" ff00ff)
read -r bw bh bx by <<<"$box"
cx=$((bx + bw / 2))
cy=$((by + bh / 2))
[ $((cx - hx)) -le 1 ] && [ $((hx - cx)) -le 1 ] && [ $((cy - hy)) -le 1 ] && [ $((hy - cy)) -le 1 ] ||
    fail "after the change the head is at $cx,$cy, expected its new slot at $hx,$hy"
echo "ok: follows a change of the screen's visible area"
