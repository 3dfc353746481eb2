#!/usr/bin/env bash
# Checks sleevora-analyze on generated files: a click every half second at a low rate in
# stereo (mixed down and upsampled) and at 48 kHz in FLAC, and its refusal of missing,
# unreadable and badly invoked input. Usage: sleevora-analyze-test.sh TOOL
set -uo pipefail
tool=$1
command -v sox >/dev/null || { echo "sox is missing (scripts/deps installs it)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Ten seconds of clicks at 120 BPM: a 5 ms noise burst every 0.5 s.
sox -n -r 22050 -c 2 "$dir/unit.wav" synth 0.005 whitenoise vol 0.8 pad 0 0.495
sox "$dir/unit.wav" "$dir/clicks-22050-stereo.wav" repeat 19
sox "$dir/clicks-22050-stereo.wav" -r 48000 -c 1 "$dir/clicks-48000.flac"

check_clicks() {
    local file=$1 out=$2
    if ! "$tool" "$file" >"$out" 2>"$dir/err"; then
        fail "$file: exit status $? ($(cat "$dir/err"))"
        return
    fi
    local bad
    bad=$(grep -cvP '^\d+\.\d{3}\t(hit|strong|free|predicted|fill)$' "$out")
    [ "$bad" -eq 0 ] || fail "$file: $bad malformed lines"
    # From the third second on, one cover per click, each within 40 ms of it.
    local late off
    late=$(awk -F'\t' '$1 >= 3' "$out" | wc -l)
    off=$(awk -F'\t' '$1 >= 3 { p = $1 % 0.5; if (p > 0.25) p = 0.5 - p; if (p > 0.04) n++ }
                      END { print n + 0 }' "$out")
    [ "$late" -ge 12 ] && [ "$late" -le 15 ] || fail "$file: $late covers after 3 s, want 12 to 15"
    [ "$off" -eq 0 ] || fail "$file: $off covers off the clicks"
}
check_clicks "$dir/clicks-22050-stereo.wav" "$dir/low.txt"
check_clicks "$dir/clicks-48000.flac" "$dir/flac.txt"

# The speed is validated; a valid one leaves the follower's covers as they are.
"$tool" "$dir/clicks-22050-stereo.wav" --speed 0.5 >"$dir/slow.txt" || fail "--speed 0.5 refused"
cmp -s "$dir/low.txt" "$dir/slow.txt" || fail "--speed changed the covers"
for args in "--speed 3" "--speed" "--speed fast" "" "a.wav b.wav" "--verbose a.wav"; do
    # shellcheck disable=SC2086
    "$tool" $args >/dev/null 2>&1
    [ $? -eq 2 ] || fail "'$args' was not refused as a usage error"
done

# Missing and unreadable files end with a message and a non-zero status.
"$tool" "$dir/missing.wav" >/dev/null 2>"$dir/err"
[ $? -eq 1 ] || fail "missing file: wrong exit status"
grep -q "missing.wav" "$dir/err" || fail "missing file: message does not name it"
echo "not audio" >"$dir/text.wav"
"$tool" "$dir/text.wav" >/dev/null 2>"$dir/err"
[ $? -eq 1 ] || fail "unreadable file: wrong exit status"
grep -q "cannot read" "$dir/err" || fail "unreadable file: no message"

[ "$failures" -eq 0 ] && echo "sleevora-analyze: all checks passed"
exit $((failures > 0))
