#!/usr/bin/env bash
# Launches at the same moment leave one Sleevora: five started together, twenty times over;
# each time exactly one stays up and the other four hand over to it and end with status 0.
#     bash desktop_single_instance.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
source "$here/lib/env.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
alive() {
    local n=0 pid
    for pid in "$@"; do
        kill -0 "$pid" 2>/dev/null && n=$((n + 1))
    done
    echo "$n"
}

start_x_desktop
start_session_bus
launches=5
for round in $(seq 20); do
    pids=()
    for _ in $(seq "$launches"); do
        spawn "$build/desktop/sleevora" >>"$SLEEVORA_TEST_DIR/sleevora.log" 2>&1
        pids+=("${_sleevora_pids[-1]}")
    done
    wait_for 20 sh -c "[ \$(for p in ${pids[*]}; do kill -0 \$p 2>/dev/null && echo; done | wc -l) -le 1 ]" ||
        fail "round $round: $(alive "${pids[@]}") of $launches launches still up after 20 s"
    # A second copy that stayed would still be up a moment later.
    sleep 0.5
    [ "$(alive "${pids[@]}")" = 1 ] ||
        fail "round $round: $(alive "${pids[@]}") launches up, not one"
    survivor=""
    for pid in "${pids[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            survivor=$pid
            continue
        fi
        status=0
        wait "$pid" || status=$?
        [ "$status" = 0 ] || fail "round $round: a launch that handed over ended with status $status"
    done
    # The one left is the instance: a later launch reaches it and ends at once.
    if [ "$round" = 1 ]; then
        timeout 5 "$build/desktop/sleevora" || fail "a later launch did not hand over"
        kill -0 "$survivor" || fail "the instance is gone after a later launch"
    fi
    kill "$survivor"
    wait "$survivor" 2>/dev/null || true
done
echo "ok: $launches launches at once leave exactly one instance, 20 rounds out of 20"
