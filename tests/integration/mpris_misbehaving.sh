#!/usr/bin/env bash
# A scripted player on a private session bus claims Spotify's name and misbehaves: it
# answers after 3 s, quits while being read, sends wrongly typed values, or has no player
# interface. Every read ends
# within the one-second time-out per request with unknown or missing fields, never a hang; a
# well-behaved run shows Spotify's id and artwork forms and its notifications. A player that
# never notifies still has its track changes followed, even while another one floods the bus
# with notifications.
#
#     bash tests/integration/mpris_misbehaving.sh BUILD_DIR
source "$(dirname "$0")/lib/env.sh"
source "$(dirname "$0")/lib/checks.sh"
BUILD=${1:?build folder}
PROBE=$BUILD/tests/players/sleevora-mpris-probe
FAKE=$(dirname "$0")/mpris_fake_player.py
SPOTIFY=com.spotify.client

expect_not() {
    if grep -Eq -- "$2" "$1"; then echo "--- $1" >&2; cat "$1" >&2; fail "unexpected '$2'"; fi
}
# elapsed_below FILE SECONDS: the read took less than that.
elapsed_below() {
    awk -v max="$2" '/^elapsed / { found = 1; if ($2 >= max) bad = 1 } END { exit !(found && !bad) }' \
        "$1" || { cat "$1" >&2; fail "read took too long"; }
}
has_spotify() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.ListNames | grep -q org.mpris.MediaPlayer2.spotify
}
# fake MODE: the scripted player, once its name is on the bus.
fake() {
    spawn /usr/bin/python3 "$FAKE" "$1"
    FAKE_PID=${_sleevora_pids[-1]}
    wait_for 10 has_spotify || fail "the fake player did not register"
}
# titles FILE: how many different titles the watcher showed.
titles() {
    grep '^title .' "$1" | sort -u | wc -l
}
stop_fake() {
    kill "$FAKE_PID" 2>/dev/null || true
    wait "$FAKE_PID" 2>/dev/null || true
    wait_for 10 sh -c '! dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -q org.mpris.MediaPlayer2.spotify'
}

start_session_bus
OUT=$SLEEVORA_TEST_DIR

# Well behaved: Spotify's object-path id and dead artwork address come out in their usable
# forms, and its state changes arrive as Spotify's notifications.
"$PROBE" notifications 10 > "$OUT/notes.txt" &
_sleevora_pids+=($!)
eventually 10 "$OUT/notes.txt" '^ready'
fake good
"$PROBE" read > "$OUT/good.txt"
expect "$OUT/good.txt" "^read $SPOTIFY playing$"
expect "$OUT/good.txt" '^track id=spotify:spotify:track:4uLU6hMCjMI75M1A2tKUQC$'
expect "$OUT/good.txt" '^track artist=First, Second$'
expect "$OUT/good.txt" '^track url=https://i.scdn.co/image/ab67616d0000b273$'
eventually 5 "$OUT/notes.txt" "^notification $SPOTIFY.PlaybackStateChanged Playing$"
eventually 5 "$OUT/notes.txt" "^notification $SPOTIFY.PlaybackStateChanged Paused$"
stop_fake

# Answers after 3 s: unknown after the one-second time-out, in both reads.
fake slow
"$PROBE" states > "$OUT/slow-states.txt"
expect "$OUT/slow-states.txt" "^state $SPOTIFY unknown$"
elapsed_below "$OUT/slow-states.txt" 2.5
"$PROBE" read > "$OUT/slow.txt"
expect "$OUT/slow.txt" "^read $SPOTIFY unknown$"
expect_not "$OUT/slow.txt" '^track '
elapsed_below "$OUT/slow.txt" 2.5
# The watcher keeps running around it and logs the silence once.
STARTED=$SECONDS
"$PROBE" watch 4 > "$OUT/slow-watch.txt"
expect "$OUT/slow-watch.txt" '^cpu '
[ $((SECONDS - STARTED)) -le 7 ] || fail "the watcher did not end on time around a slow player"
expect "$XDG_STATE_HOME/Sleevora/beat.log" "  player didn't answer$"
[ "$(grep -c "player didn't answer" "$XDG_STATE_HOME/Sleevora/beat.log")" -eq 1 ] ||
    fail "the silent player was logged more than once"
stop_fake

# Quits while asked for its track: the state it gave stands, the track is missing.
fake quit
"$PROBE" read > "$OUT/quit.txt"
expect "$OUT/quit.txt" "^read $SPOTIFY playing$"
expect_not "$OUT/quit.txt" '^track '
elapsed_below "$OUT/quit.txt" 2.5
wait "$FAKE_PID" 2>/dev/null || true
"$PROBE" read > "$OUT/gone.txt"
expect_not "$OUT/gone.txt" '^read '

# Wrongly typed fields are missing; the id falls back to the track name.
fake wrongtypes
"$PROBE" read > "$OUT/wrong.txt"
expect "$OUT/wrong.txt" "^read $SPOTIFY playing$"
expect "$OUT/wrong.txt" '^track id=spotify:Typed Song$'
expect "$OUT/wrong.txt" '^track artist=$'
expect "$OUT/wrong.txt" '^track album=$'
expect_not "$OUT/wrong.txt" '^track url='
stop_fake

# A state that is not text and metadata that is not a map: unknown, no track.
fake badstate
"$PROBE" read > "$OUT/bad.txt"
expect "$OUT/bad.txt" "^read $SPOTIFY unknown$"
expect_not "$OUT/bad.txt" '^track '
stop_fake
# No player interface to be seen: unknown, without its properties being read.
fake noplayer
"$PROBE" read > "$OUT/noplayer.txt"
expect "$OUT/noplayer.txt" "^read $SPOTIFY unknown$"
expect_not "$OUT/noplayer.txt" '^track '
stop_fake

# Never notifies, and changes track every 2 s: the poll alone brings each change.
fake silent
"$PROBE" idle 7 > "$OUT/silent.txt"
[ "$(titles "$OUT/silent.txt")" -ge 3 ] || { cat "$OUT/silent.txt" >&2; fail "silent track changes were missed"; }
stop_fake

# A paused Spotify announces its volume five times a second while the other player changes
# track silently every 2 s: the flood must not keep those changes from being read.
fake chatty
spawn /usr/bin/python3 "$FAKE" silent quiet
QUIET_PID=${_sleevora_pids[-1]}
wait_for 10 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -q org.mpris.MediaPlayer2.quiet' ||
    fail "the second fake player did not register"
"$PROBE" notifications 2 > "$OUT/chatter.txt"
[ "$(grep -c "^notification $SPOTIFY.PlaybackStateChanged -$" "$OUT/chatter.txt")" -ge 5 ] ||
    { cat "$OUT/chatter.txt" >&2; fail "the chatty player did not chatter"; }
"$PROBE" idle 7 > "$OUT/chatty.txt"
[ "$(titles "$OUT/chatty.txt")" -ge 3 ] || { cat "$OUT/chatty.txt" >&2; fail "the chatty player starved the other"; }
kill "$QUIET_PID" 2>/dev/null || true
stop_fake
echo "PASS"
