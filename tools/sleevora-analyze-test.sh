#!/usr/bin/env bash
# Checks sleevora-analyze on generated files: a click every half second on a quiet noise
# floor, at a low rate in stereo (mixed down and upsampled) and at 48 kHz in FLAC; the cover
# spacing of each speed; the extra lines of --announce and --trace; and its refusal of
# missing, unreadable and badly invoked input. Usage: sleevora-analyze-test.sh TOOL
set -uo pipefail
tool=$1
command -v sox >/dev/null || { echo "sox is missing (scripts/deps installs it)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Ten seconds of clicks at 120 BPM: a 5 ms noise burst every 0.5 s, over a noise floor
# (digital silence between the clicks would read as no music at all).
sox -n -r 22050 -c 2 "$dir/unit.wav" synth 0.005 whitenoise vol 0.8 pad 0 0.495
sox "$dir/unit.wav" "$dir/bare.wav" repeat 19
sox -n -r 22050 -c 2 "$dir/floor.wav" synth 10 whitenoise vol 0.02
sox -m "$dir/bare.wav" "$dir/floor.wav" "$dir/clicks-22050-stereo.wav"
sox "$dir/clicks-22050-stereo.wav" -r 48000 -c 1 "$dir/clicks-48000.flac"

# check_clicks FILE OUT SPACING LATTICE [ARGS]: well-formed lines only, and from the fourth
# second on grid ticks only, one per SPACING seconds, each within 40 ms of a LATTICE point
# (the clicks every 0.5 s, or the clicks and the sub-ticks halfway between them).
check_clicks() {
    local file=$1 out=$2 spacing=$3 lattice=$4
    shift 4
    if ! "$tool" "$file" "$@" >"$out" 2>"$dir/err"; then
        fail "$file $*: exit status $? ($(cat "$dir/err"))"
        return
    fi
    local bad
    bad=$(grep -cvP '^\d+\.\d{3}\t(tick\t-?\d+|early (hit|strong|free|predicted|fill))$' "$out")
    [ "$bad" -eq 0 ] || fail "$file $*: $bad malformed lines"
    local late fallback off want
    late=$(awk -F'\t' '$1 >= 4 && $1 < 9.9' "$out" | wc -l)
    fallback=$(awk -F'\t' '$1 >= 4 && $2 != "tick"' "$out" | wc -l)
    off=$(awk -F'\t' -v s="$lattice" '$1 >= 4 { p = $1 % s; if (p > s / 2) p = s - p;
                                               if (p > 0.04) n++ } END { print n + 0 }' "$out")
    want=$(awk -v s="$spacing" 'BEGIN { print int(5.9 / s) }')
    [ "$late" -ge $((want - 1)) ] && [ "$late" -le $((want + 1)) ] ||
        fail "$file $*: $late covers from 4 s, want about $want"
    [ "$fallback" -eq 0 ] || fail "$file $*: $fallback fallback covers after the lock"
    [ "$off" -eq 0 ] || fail "$file $*: $off covers off the lattice"
}
check_clicks "$dir/clicks-22050-stereo.wav" "$dir/low.txt" 0.25 0.25
check_clicks "$dir/clicks-48000.flac" "$dir/flac.txt" 0.25 0.25
check_clicks "$dir/clicks-22050-stereo.wav" "$dir/speed1.txt" 0.5 0.5 --speed 1
check_clicks "$dir/clicks-22050-stereo.wav" "$dir/slow.txt" 1 0.5 --speed 0.5

# --announce and --trace add their own lines and leave the covers as they are.
"$tool" "$dir/clicks-22050-stereo.wav" --announce --trace >"$dir/both.txt" ||
    fail "--announce --trace refused"
grep -P '\t(tick|early )' "$dir/both.txt" | cmp -s - "$dir/low.txt" ||
    fail "--announce or --trace changed the covers"
grep -qP '^\d+\.\d{3}\tset\t-?\d+$' "$dir/both.txt" || fail "--announce printed no set line"
grep -qP '^\d+\.\d{3}\tlocked\t0\.5\d*\t[\d.]+\t[\d.]+\t\d+\t' "$dir/both.txt" ||
    fail "--trace printed no locked decision at the beat period"

for args in "--speed 3" "--speed" "--speed fast" "" "a.wav b.wav" "--verbose a.wav" \
    "--live a.wav" "--seconds 3 a.wav" "--record x.wav a.wav" "--live --seconds -1"; do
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

# --live runs the live build next to the program, found without /proc too, and never one
# that lies in the current folder.
mkdir -p "$dir/bin" "$dir/cwd"
cp "$tool" "$dir/bin/sleevora-analyze"
printf '#!/bin/sh\necho "sibling $*"\n' >"$dir/bin/sleevora-analyze-live"
printf '#!/bin/sh\necho "current folder $*"\n' >"$dir/cwd/sleevora-analyze-live"
chmod +x "$dir/bin/sleevora-analyze-live" "$dir/cwd/sleevora-analyze-live"
# A build without it says so, and refuses with status 2.
probe=$(cd "$dir/cwd" && ../bin/sleevora-analyze --live --seconds 1 2>&1)
if [[ $probe == *"built without live capture"* ]]; then
    echo "skipped the --live checks: built without live capture"
elif ! unshare --mount --map-root-user sh -c 'mount -t tmpfs none /proc' 2>/dev/null; then
    echo "skipped the --live checks without /proc: no mount namespace for this user"
else
    for program in "$dir/bin/sleevora-analyze" ../bin/sleevora-analyze; do
        for proc in visible hidden; do
            hide=true
            [ "$proc" = hidden ] && hide='mount -t tmpfs none /proc'
            out=$(unshare --mount --map-root-user sh -c "$hide && cd '$dir/cwd' && exec $program --live --seconds 1" 2>"$dir/err")
            [ "$out" = "sibling --live --seconds 1" ] ||
                fail "--live run as $program with /proc $proc ran: $out ($(cat "$dir/err"))"
        done
    done
fi

[ "$failures" -eq 0 ] && echo "sleevora-analyze: all checks passed"
exit $((failures > 0))
