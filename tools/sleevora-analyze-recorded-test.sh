#!/usr/bin/env bash
# Checks that sleevora-analyze still prints, line for line, what it printed for recorded
# music from Debian's packages (hyperrogue-music, read as the installed Ogg files): every
# cover, announcement and tracker decision, at each cover speed for one piece. The analysis
# is deterministic, so any changed line is a changed step; a deliberate change of the
# analysis writes the expected files anew from the changed tool, with --update.
# With --portable the tool runs on an emulated processor without 256-bit vectors (qemu's
# Nehalem), so the paths built for processors without them print the same lines too.
# Usage: sleevora-analyze-recorded-test.sh TOOL EXPECTED_DIR [--update | --portable]
set -uo pipefail
tool=$1
expected=$2
update=${3:-}
music=/usr/share/hyperrogue/music
[ -d "$music" ] || { echo "$music is missing (scripts/deps installs hyperrogue-music)"; exit 77; }
runner=()
if [ "$update" = --portable ]; then
    command -v qemu-x86_64 >/dev/null ||
        { echo "qemu-x86_64 is missing (scripts/deps installs qemu-user)"; exit 77; }
    runner=(qemu-x86_64 -cpu Nehalem)
    # The C library's own reading of the emulated processor: x86-64-v3 is the level with
    # 256-bit vectors (AVX2), which this run must not have.
    levels=$("${runner[@]}" /lib64/ld-linux-x86-64.so.2 --help 2>&1)
    if [[ $levels != *"x86-64-v2 (supported"* ]] || [[ $levels == *"x86-64-v3 (supported"* ]]; then
        echo "FAIL: the emulated processor is not the one without 256-bit vectors:"
        grep "x86-64-v" <<<"$levels"
        exit 1
    fi
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# run PIECE SPEED: the tool's output for the piece, compared with its expected file.
run() {
    local piece=$1 speed=$2
    local name="$piece-speed$speed.txt"
    if ! "${runner[@]}" "$tool" "$music/$piece.ogg" --speed "$speed" --announce --trace >"$dir/$name" \
        2>"$dir/err"; then
        echo "FAIL: $piece at speed $speed: exit status $? ($(cat "$dir/err"))"
        failures=$((failures + 1))
        return
    fi
    if [ "$update" = --update ]; then
        cp "$dir/$name" "$expected/$name"
    elif ! cmp -s "$dir/$name" "$expected/$name"; then
        echo "FAIL: $piece at speed $speed differs from $expected/$name:"
        diff "$expected/$name" "$dir/$name" | head -6
        failures=$((failures + 1))
    fi
}
for speed in 0.5 1 2; do
    run hr3-caves "$speed"
done
run hr-savino-caribbean 2
run hr3-desert 2

[ "$failures" -eq 0 ] && echo "recorded pieces: all lines as expected"
[ "$failures" -eq 0 ]
