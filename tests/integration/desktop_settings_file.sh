#!/usr/bin/env bash
# A settings file that is not a regular file (a FIFO, a link to a device) does not stop the
# launch: the desktop comes up with the defaults, a second launch hands over to it, the thing
# in the file's place is left as it was, and one log line says why.
#     bash desktop_settings_file.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"
source "$here/../../scripts/demo-desktop"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start_x_desktop
start_session_bus
conf=$XDG_CONFIG_HOME/Sleevora/Sleevora.conf
mkdir -p "$(dirname "$conf")"
for kind in fifo device-link; do
    rm -f "$conf"
    case $kind in
    fifo) mkfifo "$conf" ;;
    device-link) ln -s /dev/null "$conf" ;;
    esac
    demo_start_sleevora "$build"
    demo_wait_stage 15 || fail "$kind: the desktop did not come up"
    timeout 5 "$build/desktop/sleevora" || fail "$kind: a second launch did not hand over"
    kill -0 "$SLEEVORA_PID" || fail "$kind: the first instance is gone"
    case $kind in
    fifo) [ -p "$conf" ] || fail "the FIFO was replaced" ;;
    device-link) [ "$(readlink "$conf")" = /dev/null ] || fail "the link was replaced" ;;
    esac
    [ -c /dev/null ] || fail "/dev/null is no longer a device"
    [ "$(grep -c "settings file $conf is not a regular file" "$SLEEVORA_TEST_DIR/sleevora.log")" = 1 ] ||
        fail "$kind: not one log line saying why: $(cat "$SLEEVORA_TEST_DIR/sleevora.log")"
    kill "$SLEEVORA_PID"
    wait "$SLEEVORA_PID" 2>/dev/null || true
    echo "ok: with a $kind as the settings file the program runs with the defaults and leaves it alone"
done
