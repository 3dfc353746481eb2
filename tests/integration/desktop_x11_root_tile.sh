#!/usr/bin/env bash
# The desktop stage on an X desktop without a compositor whose root picture is a 64 x 64
# tile (as `xsetroot -bitmap` and many window managers leave it, published as _XROOTPMAP_ID):
# around the tiles the desktop looks as the server paints it without Sleevora, the tile
# repeated from the root's origin, not one square of it on black.
#     bash desktop_x11_root_tile.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/stage.sh"
source "$here/../../scripts/demo-desktop"

stage_covers
demo_start_world
# Four 32 x 32 squares, each a colour of its own and none a cover's, with a 1-pixel mark in
# one corner, so that an offset of the tiling shows.
convert -size 32x32 xc:'#204060' xc:'#608020' +append \( -size 32x32 xc:'#802040' xc:'#a0a0a0' +append \) \
    -append -fill '#ffffff' -draw 'point 0,0' "$SLEEVORA_TEST_DIR/tile.png"
"$build/desktop/sleevora-demo-wallpaper" --tile "$SLEEVORA_TEST_DIR/tile.png"
import -window root "$SLEEVORA_TEST_DIR/without.png"

demo_start_sleevora "$build"
demo_wait_stage 15
sleep 1.5
import -window root "$SLEEVORA_TEST_DIR/with.png"
[ -n "$(colour_box "$SLEEVORA_TEST_DIR/with.png" ff00ff)" ] || fail "the newest cover is not drawn"

same_desktop "$SLEEVORA_TEST_DIR/without.png" "$SLEEVORA_TEST_DIR/with.png"
[ "$(colour_at "$SLEEVORA_TEST_DIR/with.png" 1216 704)" = ffffff ] ||
    fail "the tile's mark is not where the server repeats it (1216,704)"
kill -0 "$SLEEVORA_PID" || fail "the app ended"
checked=$((${#DESKTOP_XS[@]} * ${#DESKTOP_YS[@]}))
echo "ok: $checked points of the desktop look as the server tiles its 64 x 64 picture"
