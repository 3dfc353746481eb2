#!/usr/bin/env bash
# The Debian package a user installs: cpack builds it in the build tree; it holds the
# programs, the .desktop entry, the scalable icon, the AppStream description and the three
# manual pages, and names its library dependencies; desktop-file-validate, appstreamcli and
# lintian find no error in it, hardening-check finds each program built with Debian's
# hardening, and no program holds the folder it was built in. Installed with dpkg (as root, on a system without Sleevora;
# otherwise unpacked into a folder), `sleevora --version` answers without a display and
# `sleevora-analyze` finds the beat in a generated file; removed, it leaves no program.
#     bash package_deb.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
work=$(mktemp -d)
installed=0
cleanup() {
    if [ "$installed" = 1 ]; then
        dpkg -r sleevora >/dev/null 2>&1
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps lintian appstreamcli desktop-file-validate sox \
    hardening-check; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
done

# 1. Build it.
version=$(grep -o 'CPACK_PACKAGE_VERSION "[^"]*"' "$build/CPackConfig.cmake" | cut -d'"' -f2)
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack did not build the package"; }
deb="$build/package/sleevora_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb (built: $(ls "$build/package"))"
echo "ok: cpack built $(basename "$deb")"

# 2. What it holds.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||' >"$work/files"
for want in usr/bin/sleevora usr/bin/sleevora-analyze usr/bin/sleevora-analyze-live \
    usr/share/applications/sleevora.desktop \
    usr/share/icons/hicolor/scalable/apps/sleevora.svg usr/share/man/man1/sleevora.1.gz \
    usr/share/man/man1/sleevora-analyze.1.gz usr/share/man/man1/sleevora-analyze-live.1.gz \
    usr/share/doc/sleevora/copyright; do
    grep -qx "$want" "$work/files" || fail "the package lacks $want"
done
metainfo=$(grep -x 'usr/share/metainfo/.*\.metainfo\.xml' "$work/files")
[ -n "$metainfo" ] || fail "the package has no AppStream description"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6quick6 libpulse0 libsndfile1 qml6-module-qtquick-controls; do
    grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib: $depends"
done
echo "ok: programs, entry, icon, description, manual pages; $(tr ',' '\n' <<<"$depends" | wc -l) dependencies"

# 3. The checkers.
mkdir -p "$work/root"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/sleevora.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/$metainfo" || fail "appstreamcli validate"
file "$work/root/usr/bin/sleevora" | grep -q ', stripped' || fail "the program is not stripped"
for page in sleevora sleevora-analyze sleevora-analyze-live; do
    gzip -t "$work/root/usr/share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip'd"
done
# Debian 12's hardening, which its packages have by default (its start files carry no
# control-flow protection, so no program linked here can), with the C++ runtime shared.
source_dir=$(sed -n 's/^Sleevora_SOURCE_DIR:STATIC=//p' "$build/CMakeCache.txt")
for program in sleevora sleevora-analyze sleevora-analyze-live; do
    binary=$work/root/usr/bin/$program
    hardening-check --nocfprotection "$binary" >"$work/hardening" ||
        { cat "$work/hardening"; fail "hardening-check: $program lacks some hardening"; }
    readelf -d "$binary" | grep -q 'NEEDED.*\[libstdc++\.so' ||
        fail "$program carries its own copy of the C++ runtime"
    [ -n "$source_dir" ] && ! grep -qaF "$source_dir" "$binary" ||
        fail "$program holds the folder it was built in ($source_dir)"
done
echo "ok: hardening-check passes the programs; none holds $source_dir"
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' |
    tee "$work/lintian"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian found errors"
echo "ok: desktop-file-validate, appstreamcli and lintian ($(grep -c '^W:' "$work/lintian") warnings)"

# 4. Installed, it runs.
if [ "$(id -u)" = 0 ] && ! dpkg-query -W -f='${Status}' sleevora 2>/dev/null | grep -q 'ok installed'; then
    for _ in $(seq 60); do
        dpkg -i "$deb" >"$work/dpkg.log" 2>&1 && { installed=1; break; }
        grep -q 'lock' "$work/dpkg.log" || break
        sleep 2  # another package manager holds the lock
    done
    [ "$installed" = 1 ] || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    prefix=/usr
    echo "ok: dpkg -i installed it"
else
    prefix=$work/root/usr
    echo "ok: unpacked it (no system install: not root, or Sleevora is installed already)"
fi
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/sleevora" --version) ||
    fail "sleevora --version failed"
[ "$out" = "Sleevora $version (build $(sed -n 's/^SLEEVORA_BUILD_NUMBER:[A-Z]*=//p' \
    "$build/CMakeCache.txt"))" ] || fail "sleevora --version printed: $out"
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/sleevora" --help | grep -q '^Usage: sleevora' ||
    fail "sleevora --help"
# Ten seconds of clicks at 120 BPM over a noise floor.
sox -V1 -n -r 44100 -c 1 "$work/unit.wav" synth 0.005 whitenoise vol 0.8 pad 0 0.495
sox "$work/unit.wav" "$work/bare.wav" repeat 19
sox -n -r 44100 -c 1 "$work/floor.wav" synth 10 whitenoise vol 0.02
sox -V1 -m "$work/bare.wav" "$work/floor.wav" "$work/clicks.wav"
"$prefix/bin/sleevora-analyze" "$work/clicks.wav" >"$work/steps" || fail "sleevora-analyze failed"
ticks=$(grep -c $'\ttick\t' "$work/steps")
[ "$ticks" -ge 3 ] || fail "sleevora-analyze found $ticks ticks in 10 s of clicks"
echo "ok: $prefix/bin: --version says '$out', sleevora-analyze found $ticks ticks"

if [ "$installed" = 1 ]; then
    dpkg -r sleevora >/dev/null || fail "dpkg -r"
    installed=0
    [ ! -e /usr/bin/sleevora ] && [ ! -e /usr/bin/sleevora-analyze ] ||
        fail "dpkg -r left the programs"
    echo "ok: dpkg -r removed it"
fi
