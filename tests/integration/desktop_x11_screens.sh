#!/usr/bin/env bash
# The desktop stage on two screens side by side, of different size and device pixel ratio
# (an X server with two outputs, scale factors 1 and 2), without a compositor: one panel
# covers each screen in device pixels, each draws the tiles, and the desktop picture behind
# them is the part of the root picture under that screen. A screen switched off and on
# again takes its panel with it and brings it back.
#     bash desktop_x11_screens.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/lib/stage.sh"

# Xvfb has a single output; Xorg's dummy driver has sixteen, which Qt sees as screens.
cat >"$SLEEVORA_TEST_DIR/xorg.conf" <<'CONF'
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 65536
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 3200 1080
    EndSubSection
EndSection
Section "ServerFlags"
    Option "AutoAddDevices" "false"
EndSection
CONF
spawn Xorg -config "$SLEEVORA_TEST_DIR/xorg.conf" -displayfd 3 -noreset -nolisten tcp \
    -logfile "$SLEEVORA_TEST_DIR/xorg.log" 3>"$SLEEVORA_TEST_DIR/display" >/dev/null 2>&1
wait_for 15 test -s "$SLEEVORA_TEST_DIR/display"
export DISPLAY=":$(cat "$SLEEVORA_TEST_DIR/display")"
wait_for 10 xdpyinfo
xrandr --fb 3200x1080 --output DUMMY0 --mode 1920x1080 --pos 0x0
xrandr --addmode DUMMY1 1280x1024
xrandr --output DUMMY1 --mode 1280x1024 --pos 1920x0
spawn openbox --sm-disable
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'
start_session_bus
start_pulseaudio

export QT_SCREEN_SCALE_FACTORS="1;2"
mkdir -p "$XDG_CONFIG_HOME/Sleevora"
printf '[General]\ndisplay=all\n' >"$XDG_CONFIG_HOME/Sleevora/Sleevora.conf"
stage_covers
# A picture whose every region differs: red grows to the left, green downwards.
wallpaper=$SLEEVORA_TEST_DIR/ramps.png
convert \( -size 1080x3200 gradient:black-red -rotate 90 \) \
    \( -size 3200x1080 gradient:black-lime \) -compose plus -composite -depth 8 "$wallpaper"
"$build/desktop/sleevora-demo-wallpaper" "$wallpaper"
spawn "$build/desktop/sleevora" >"$SLEEVORA_TEST_DIR/sleevora.log" 2>&1

# The panels' areas in device pixels, "WxH+X+Y", sorted.
panel_areas() {
    local w
    for w in $(xdotool search --onlyvisible --name "^Sleevora Desktop" 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | awk '/Absolute upper-left X/ {x = $4}
            /Absolute upper-left Y/ {y = $4} /Width:/ {w = $2} /Height:/ {h = $2}
            END {printf "%sx%s+%s+%s\n", w, h, x, y}'
    done | sort | tr '\n' ' '
}
both="1280x1024+1920+0 1920x1080+0+0 "
wait_for 15 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Sleevora Desktop' | wc -l)\" = 2 ]" ||
    fail "there are not two panels"
wait_for 5 sh -c "[ \"\$($(declare -f panel_areas); panel_areas)\" = '$both' ]" ||
    fail "the panels cover $(panel_areas), not the two screens"
sleep 2
echo "ok: one panel on each screen"

# close A B: two colours within a few steps per channel.
close() {
    /usr/bin/python3 -c "import sys; a, b = sys.argv[1:]; sys.exit(0 if all(abs(int(a[i:i+2], 16) - int(b[i:i+2], 16)) <= 6 for i in (0, 2, 4)) else 1)" "$1" "$2"
}
# check_screens SHOT SPOTS...: tiles on each screen, and at each spot (near the screens'
# edges, away from the tiles) the root picture's colour there.
check_screens() {
    local shot=$1 crop spot x y seen want
    shift
    import -window root "$shot"
    for crop in 1920x1080+0+0 1280x1024+1920+0; do
        convert "$shot" -crop "$crop" +repage "$SLEEVORA_TEST_DIR/crop.png"
        [ -n "$(colour_box "$SLEEVORA_TEST_DIR/crop.png" ff00ff)" ] ||
            fail "no tiles on the screen at $crop"
    done
    for spot in "$@"; do
        read -r x y <<<"$spot"
        seen=$(colour_at "$shot" "$x" "$y")
        want=$(colour_at "$wallpaper" "$x" "$y")
        close "$seen" "$want" || fail "at $x,$y the desktop shows #$seen, the picture there is #$want"
    done
}
spots=("10 10" "1900 10" "10 540" "1900 540" "1930 10" "3190 10" "1930 512" "3190 512" "3190 1000")
check_screens "$SLEEVORA_TEST_DIR/screens.png" "${spots[@]}"
echo "ok: each screen shows the picture under it"

xrandr --output DUMMY1 --off
wait_for 5 sh -c "[ \"\$($(declare -f panel_areas); panel_areas)\" = '1920x1080+0+0 ' ]" ||
    fail "with one screen left the panels cover $(panel_areas)"
echo "ok: a screen switched off takes its panel with it"
xrandr --output DUMMY1 --mode 1280x1024 --pos 1920x0
wait_for 5 sh -c "[ \"\$($(declare -f panel_areas); panel_areas)\" = '$both' ]" ||
    fail "with the screen back the panels cover $(panel_areas)"
sleep 1.5
check_screens "$SLEEVORA_TEST_DIR/back.png" "${spots[@]}"
echo "ok: a screen switched on again gets its panel and its part of the picture"
