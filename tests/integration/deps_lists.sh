#!/usr/bin/env bash
# scripts/deps keeps the test rig out of what running installs: the run list names no
# compositor, no package checker, no Xorg driver, no benchmark comparison and no second
# compiler; every package of every list exists in the archive; and the lists together are
# what scripts/deps installs alone.
#     bash deps_lists.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
deps=$here/../../scripts/deps
set -uo pipefail
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
run=$("$deps" --print run) || fail "scripts/deps --print run"
[ -n "$run" ] || fail "the run list is empty"
for pattern in mutter kwin sway weston xcompmgr picom lintian devscripts 'xserver-xorg' aubio \
    clang pipewire xwayland; do
    ! grep -q -- "$pattern" <<<"$run" || fail "the run list names $(grep -- "$pattern" <<<"$run")"
done
all=$("$deps" --print) || fail "scripts/deps --print"
[ "$all" = "$("$deps" --print run package test)" ] || fail "scripts/deps alone is not all three lists"
# apt-cache policy names each package it knows on a line of its own, "name:".
# shellcheck disable=SC2086
known=$(apt-cache policy $all 2>/dev/null | sed -n 's/^\([^ ].*\):$/\1/p' | sort -u)
unknown=$(comm -23 <(sort -u <<<"$all") <(echo "$known"))
[ -z "$unknown" ] || fail "not in the archive: $(echo $unknown)"
"$deps" --print runs >/dev/null 2>&1 && fail "an unknown list was accepted"
echo "ok: $(wc -l <<<"$run") packages to run, none of the test rig's; $(wc -l <<<"$all") in all"
