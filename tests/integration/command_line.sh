#!/usr/bin/env bash
# What the program says and how it ends for each command line, before anything needs a
# display: help and version on standard output, a wrong option or a missing session as one
# sentence on standard error with status 1 (never an abort inside the toolkit), and so does a
# DISPLAY no X server answers at (a stale one from an old session) where Qt has no other
# platform to try.
#     bash command_line.sh BUILD_DIR
build=$(cd "${1:?build folder}" && pwd)
program=$build/desktop/sleevora
set -uo pipefail

help="Usage: sleevora [--help] [--version]

Collects the covers of the albums you play and draws them on the desktop,
moving with the music. Sleevora lives in the tray; starting it again while it
runs opens its window.

  -h, --help   show this help and exit
  --version    show the version and exit"
version=$(sed -n 's/^project(sleevora VERSION \([0-9.]*\).*/\1/Ip' "$build/../CMakeLists.txt" | head -1)
no_session="sleevora: no graphical session (DISPLAY and WAYLAND_DISPLAY are unset)"
# A display number no X server listens at: neither its socket nor its lock file exists.
gone=93
while [ -e /tmp/.X11-unix/X$gone ] || [ -e /tmp/.X$gone-lock ]; do gone=$((gone + 1)); done

# environment | arguments | status | standard output (HELP, VERSION or literal) | standard error
cases=(
    "|--help|0|HELP|"
    "|-h|0|HELP|"
    "|--version|0|VERSION|"
    "DISPLAY=:99|--x|1||sleevora: unknown option --x; see --help"
    "|--x|1||sleevora: unknown option --x; see --help"
    "DISPLAY=:99|covers.txt|1||sleevora: unexpected argument covers.txt; see --help"
    "DISPLAY=:99|-platform|1||sleevora: option -platform needs a value; see --help"
    "||1||$no_session"
    "|-style Fusion|1||$no_session"
    "XDG_SESSION_TYPE=wayland|-session 1234|1||$no_session"
    "|-platform offscreen --version|0|VERSION|"
    "QT_QPA_PLATFORM=offscreen|--help|0|HELP|"
    "DISPLAY=:$gone||1||sleevora: cannot open display :$gone (no X server answers there)"
    "QT_QPA_PLATFORM=xcb DISPLAY=:$gone||1||sleevora: cannot open display :$gone (no X server answers there)"
    "|-display :$gone -style Fusion|1||sleevora: cannot open display :$gone (no X server answers there)"
    "DISPLAY=:$gone|-platform offscreen --version|0|VERSION|"
)
failed=0
for row in "${cases[@]}"; do
    IFS='|' read -r env args want_status want_out want_err <<<"$row"
    # shellcheck disable=SC2086  # the arguments are words
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE $env \
        timeout 10 "$program" $args 2>/tmp/command_line.$$)
    status=$?
    err=$(cat /tmp/command_line.$$)
    rm -f /tmp/command_line.$$
    case $want_out in
    HELP) out_ok=$([ "$out" = "$help" ] && echo 1) ;;
    VERSION) out_ok=$([[ $out =~ ^Sleevora\ ${version//./\\.}\ \(build\ [0-9]+\)$ ]] && echo 1) ;;
    *) out_ok=$([ "$out" = "$want_out" ] && echo 1) ;;
    esac
    if [ "$status" != "$want_status" ] || [ -z "$out_ok" ] || [ "$err" != "$want_err" ]; then
        echo "FAIL: [$env] sleevora $args: status $status (want $want_status)" >&2
        echo "  stdout: $out" >&2
        echo "  stderr: $err (want: $want_err)" >&2
        failed=1
    else
        echo "ok: [$env] sleevora $args -> $status"
    fi
done
exit $failed
