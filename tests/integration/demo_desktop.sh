#!/usr/bin/env bash
# The headless demo scripts/run starts without a display: it runs Sleevora on its own
# desktop, leaves the screenshots and the beat log in its folder, and ends with its own
# lines, not a client's complaint that the X server went first.
#     bash demo_desktop.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
set -uo pipefail
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

env -u DISPLAY -u WAYLAND_DISPLAY bash "$here/../../scripts/demo-desktop" "$build" "$out/shots" 10 \
    >"$out/demo.log" 2>&1 || { cat "$out/demo.log"; fail "the demo failed"; }
# What the demo prints from the moment Sleevora runs.
sed -n '/^Sleevora is running/,$p' "$out/demo.log" >"$out/end.log"
[ -s "$out/end.log" ] || { cat "$out/demo.log"; fail "Sleevora never ran in the demo"; }
[ "$(tail -n 1 "$out/end.log")" = "screenshots and the beat log are in: $out/shots" ] ||
    { cat "$out/end.log"; fail "the demo's last line is not its own"; }
! grep -E 'XIO|fatal IO error|X connection|X server' "$out/end.log" ||
    fail "a client outlived the X server"
[ -f "$out/shots/desktop-01.png" ] && [ -s "$out/shots/beat.log" ] ||
    fail "no screenshot or no beat log in $out/shots: $(ls "$out/shots")"
echo "ok: the demo ran, left $(ls "$out/shots" | wc -l) files and ended with its own lines"
