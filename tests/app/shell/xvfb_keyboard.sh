#!/usr/bin/env bash
# The keyboard alone, in a real X server with no window manager: when a window
# of the program that holds the keyboard closes (the event log hidden with
# Alt+H, the About popup closed with Escape), the keyboard must come back to
# the main window, so that its mnemonics work without a click. X itself
# leaves the focus on the root window, where every key is lost.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
. "$here/xvfb_session.sh"
start_sim

"$app" >"$tmp/app.log" 2>&1 &
pid=$!
pids+=($pid)
answer_first_start || { cat "$tmp/app.log"; exit 1; }
win=$(wait_main_window) || win=""
[ -n "$win" ] || { echo "the main window never appeared"; cat "$tmp/app.log"; exit 1; }

# visible NAME [0|1]: waits (bounded) until a window titled NAME is shown (1)
# or gone (0).
visible() {
  for _ in $(seq 100); do
    if xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; then
      [ "$2" = 1 ] && return 0
    else
      [ "$2" = 0 ] && return 0
    fi
    sleep 0.1
  done
  return 1
}
fail() { echo "FAIL: $*"; cat "$tmp/app.log"; exit 1; }

# The first start's warning puts its line in the event log, which shows.
visible "Event Log" 1 || fail "the event log did not show after the first start's warning"
log=$(xdotool search --onlyvisible --name '^Event Log$' | head -n 1)
xdotool windowfocus --sync "$log" key --clearmodifiers alt+h
visible "Event Log" 0 || fail "Alt+H did not hide the event log"

for round in 1 2; do
  xdotool key --clearmodifiers alt+a
  visible "About TQ7xx Access" 1 || fail "Alt+A after the event log hid (round $round) reached no window"
  xdotool key Escape
  visible "About TQ7xx Access" 0 || fail "Escape did not close About (round $round)"
done
echo "the keyboard came back to the main window after the event log and About closed"

xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not end the program"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
