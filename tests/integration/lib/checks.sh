# The checks the player tests share: a failure ends the test with what it read.
# Source after env.sh.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# expect FILE EXTENDED-REGEX: the file has a line matching it.
expect() {
    grep -Eq -- "$2" "$1" || { echo "--- $1" >&2; cat "$1" >&2; fail "no line matching '$2'"; }
}
# eventually SECONDS FILE REGEX: such a line shows up within SECONDS.
eventually() {
    wait_for "$1" grep -Eq -- "$3" "$2" || { echo "--- $2" >&2; cat "$2" >&2; fail "no '$3'"; }
}
