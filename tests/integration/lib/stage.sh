# Helpers for the desktop stage tests on X: a library of solid-colour covers, colours read
# from screenshots, and windows looked up in the X tree. Source it after env.sh.

STAGE_COLOURS=(ff00ff 00ffff ffff00 ff8000)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# stage_covers: four collected covers in the solid STAGE_COLOURS, newest first.
stage_covers() {
    local covers=$XDG_DATA_HOME/Sleevora/Covers
    mkdir -p "$covers"
    /usr/bin/python3 - "$covers" "${STAGE_COLOURS[@]}" <<'PY'
import json, sys
folder, colours = sys.argv[1], sys.argv[2:]
index = []
for i, colour in enumerate(colours):
    cid = "00000000-0000-4000-8000-%012d" % i
    index.append({"id": cid, "key": "demo|album %d" % i, "title": "t", "artist": "demo",
                  "album": "album %d" % i, "hash": i, "tint": [0.5, 0.5, 0.5],
                  "lastPlayed": 800000000.0 - i})
json.dump(index, open(folder + "/index.json", "w"))
PY
    local i
    for i in "${!STAGE_COLOURS[@]}"; do
        convert -size 600x600 "xc:#${STAGE_COLOURS[i]}" \
            "$covers/00000000-0000-4000-8000-$(printf %012d "$i").jpg"
    done
}

# colour_box SHOT COLOUR: the bounding box "W H +X +Y" of one colour on the screen, or nothing.
colour_box() {
    convert "$1" -fuzz 6% -fill black +opaque "#$2" -fill white -opaque "#$2" -trim \
        -format '%w %h %X %Y' info: 2>/dev/null | grep -v '^1 1 ' || true
}

# colour_at SHOT X Y: the pixel's colour as six lower-case hex digits.
colour_at() {
    convert "$1" -format "%[hex:u.p{$2,$3}]" info: | cut -c1-6 | tr 'A-F' 'a-f'
}

# The root window's id, as xwininfo prints it.
root_window() {
    xwininfo -root | awk '/Window id:/ {print $4}'
}

# toplevel WINDOW: the window of its frame (or the window itself) that is a child of the root.
toplevel() {
    local w=$1 parent root
    root=$(root_window)
    while :; do
        parent=$(xwininfo -id "$w" -children | awk '/Parent window id:/ {print $4}')
        [ "$parent" = "$root" ] && break
        w=$parent
    done
    printf '0x%x\n' "$w"
}

# window_under X Y: the window the server would give a click at X,Y ("root" for the desktop).
window_under() {
    xdotool mousemove "$1" "$2"
    sleep 0.1
    local WINDOW X Y SCREEN
    eval "$(xdotool getmouselocation --shell)"
    if [ "$WINDOW" = "0" ] || [ "$(printf '0x%x' "$WINDOW")" = "$(root_window)" ]; then
        echo root
    else
        printf '0x%x\n' "$WINDOW"
    fi
}

# Points in every corner of the screen, away from the figure-eight and the tray, on both
# sides of 32- and 64-pixel edges, and far from the root's origin.
DESKTOP_XS=(0 1 31 32 63 64 65 700 1216 1279)
DESKTOP_YS=(0 1 31 32 63 64 65 128 703 704 760)

# same_desktop WITHOUT WITH: each of those points shows the same colour in both screenshots
# (the desktop without Sleevora and with it); DESKTOP_COLOURS is the set of colours seen.
same_desktop() {
    local x y want got
    declare -gA DESKTOP_COLOURS=()
    for x in "${DESKTOP_XS[@]}"; do
        for y in "${DESKTOP_YS[@]}"; do
            want=$(colour_at "$1" "$x" "$y")
            got=$(colour_at "$2" "$x" "$y")
            [ "$got" = "$want" ] ||
                fail "the desktop at $x,$y shows #$got with Sleevora and #$want without it"
            DESKTOP_COLOURS[$want]=1
        done
    done
}
