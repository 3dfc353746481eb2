#!/usr/bin/env bash
# The desktop stage on an X desktop without a compositor whose background is a pattern set
# with `xsetroot -bitmap`, which publishes no picture (no _XROOTPMAP_ID): around the tiles
# the desktop shows the pattern as the server paints it without Sleevora, repeated from the
# root's origin, not one plain colour. A new pattern shows once the stage reads the root
# again, and reading it costs the other windows no exposure.
#     bash desktop_x11_root_bitmap.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/stage.sh"
source "$here/../../scripts/demo-desktop"

stage_covers
demo_start_world
# A 24 x 10 bitmap of scattered bits: neither side a power of two and no symmetry, so a
# tiling from any other origin shows at the points compared.
/usr/bin/python3 - "$SLEEVORA_TEST_DIR/pattern.xbm" <<'PY'
import sys
w, h = 24, 10
rows = []
for y in range(h):
    bits = sum(1 << x for x in range(w) if (x * 7 + y * 3 + x * y) % 11 < 4)
    rows += [(bits >> (8 * i)) & 0xFF for i in range(w // 8)]
with open(sys.argv[1], "w") as f:
    f.write("#define pattern_width %d\n#define pattern_height %d\n" % (w, h))
    f.write("static unsigned char pattern_bits[] = {\n   %s};\n"
            % ", ".join("0x%02x" % b for b in rows))
PY
xsetroot -bitmap "$SLEEVORA_TEST_DIR/pattern.xbm" -fg '#3060a0' -bg '#a06030'
published=$(xprop -root | grep -E '^(_XROOTPMAP_ID|ESETROOT_PMAP_ID)\(' || true)
[ -z "$published" ] || fail "the pattern came with a picture: $published"
import -window root "$SLEEVORA_TEST_DIR/without.png"

demo_start_sleevora "$build"
demo_wait_stage 15
sleep 1.5
import -window root "$SLEEVORA_TEST_DIR/with.png"
[ -n "$(colour_box "$SLEEVORA_TEST_DIR/with.png" ff00ff)" ] || fail "the newest cover is not drawn"

same_desktop "$SLEEVORA_TEST_DIR/without.png" "$SLEEVORA_TEST_DIR/with.png"
[ "${DESKTOP_COLOURS[3060a0]:-}" = 1 ] && [ "${DESKTOP_COLOURS[a06030]:-}" = 1 ] ||
    fail "the points compared do not show both colours of the pattern"

# xsetroot tells no one of a new pattern; the stage reads the root again when a picture is
# announced or taken back, and reading it exposes no window: an application's window hears
# no exposure from it.
spawn xev -geometry 300x200+400+300 -event expose >"$SLEEVORA_TEST_DIR/xev.txt"
wait_for 10 grep -q '^Expose' "$SLEEVORA_TEST_DIR/xev.txt"
sleep 1
exposed=$(grep -c '^Expose' "$SLEEVORA_TEST_DIR/xev.txt")
xsetroot -mod 5 5 -fg '#208040' -bg '#d0c0b0'
xprop -root -f _XROOTPMAP_ID 32c -set _XROOTPMAP_ID 0
xprop -root -remove _XROOTPMAP_ID
sleep 1
import -window root "$SLEEVORA_TEST_DIR/with-grid.png"
[ "$(grep -c '^Expose' "$SLEEVORA_TEST_DIR/xev.txt")" = "$exposed" ] ||
    fail "reading the root's background exposed an application's window"
declare -A seen=()
for x in "${DESKTOP_XS[@]}"; do
    for y in "${DESKTOP_YS[@]}"; do
        colour=$(colour_at "$SLEEVORA_TEST_DIR/with-grid.png" "$x" "$y")
        [ "$colour" = 208040 ] || [ "$colour" = d0c0b0 ] ||
            fail "the desktop at $x,$y shows #$colour, not the new grid's colours"
        seen[$colour]=1
    done
done
[ "${#seen[@]}" = 2 ] || fail "the points compared do not show both colours of the grid"
kill -0 "$SLEEVORA_PID" || fail "the app ended"
checked=$((${#DESKTOP_XS[@]} * ${#DESKTOP_YS[@]}))
echo "ok: $checked points of the desktop show the root's pattern as the server paints it," \
    "and again after a new one"
