#!/usr/bin/env bash
# The keyboard alone (and the mouse where a user would use it), in a real X
# server, bare and under openbox (TQ7XX_WM). After the start-up search the
# keyboard is on GO. The main window's keys work from the event log. When a
# window of the program that holds the keyboard closes (the event log hidden
# with Alt+H, the About popup closed with Escape), the keyboard must come
# back to the main window, so that its mnemonics work without a click (X
# alone leaves the focus on the root window, where every key is lost). After
# a wrong password the entry has the keyboard, its text selected, whether OK
# was pressed by Return or by a click. In Settings, Return in an open
# drop-down list picks an entry and leaves the panel open; Return elsewhere
# is OK.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
. "$here/xvfb_session.sh"
wire=$tmp/wire.log
start_sim --wire-log "$wire"
# The commands the unit received, as one line ("P\rT\rP\r...").
received() { awk '$2 == "rx" { printf "%s", $3 }' "$wire" 2>/dev/null; }
# wait_received TEXT: until the commands received begin with TEXT.
wait_received() {
  for _ in $(seq 100); do [[ "$(received)" == "$1"* ]] && return 0; sleep 0.1; done
  return 1
}

start_program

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

# answer_save_question: the run's end asks to save its chart data; No.
answer_save_question() {
  local q=""
  for _ in $(seq 100); do
    q=$(xdotool search --onlyvisible --name '^Save Chart$' 2>/dev/null | head -n 1 || true)
    [ -n "$q" ] && break
    sleep 0.1
  done
  [ -n "$q" ] || return 1
  xdotool windowfocus --sync "$q" key Escape
  visible "Save Chart" 0
}

# The first start's warning puts its line in the event log, which shows.
visible "Event Log" 1 || fail "the event log did not show after the first start's warning"
wait_received 'P\rT\rP\r' || fail "the start-up search did not run: $(received)"
sleep 1

# After the search the keyboard is on GO: Space starts a run (on "Print
# chart..." it would ask to print), and Space again stops it.
xdotool key space
wait_received 'P\rT\rP\rP\rT\rP\rT\r' || fail "Space after the start-up search did not press GO: $(received)"
xdotool search --onlyvisible --name '^Print' >/dev/null 2>&1 && fail "Space after the search went to Print chart"
sleep 1
xdotool key space
answer_save_question || fail "Space on STOP did not end the run with the save question"
echo "after the search the keyboard was on GO"

# The main window's keys from the event log: Ctrl+G starts a run, Ctrl+S
# stops it.
log=$(xdotool search --onlyvisible --name '^Event Log$' | head -n 1)
xdotool windowactivate --sync "$log" 2>/dev/null || xdotool windowfocus --sync "$log"
before=$(received)
xdotool key --clearmodifiers ctrl+g
wait_received "${before}P\rT\rP\rT\r" || fail "Ctrl+G in the event log did not start a run: $(received)"
sleep 1
xdotool windowactivate --sync "$log" 2>/dev/null || xdotool windowfocus --sync "$log"
xdotool key --clearmodifiers ctrl+s
answer_save_question || fail "Ctrl+S in the event log did not stop the run"
echo "the main window's keys worked from the event log"

xdotool windowactivate --sync "$log" 2>/dev/null || xdotool windowfocus --sync "$log"
xdotool key --clearmodifiers alt+h
visible "Event Log" 0 || fail "Alt+H did not hide the event log"

for round in 1 2; do
  xdotool key --clearmodifiers alt+a
  visible "About TQ7xx Access" 1 || fail "Alt+A after the event log hid (round $round) reached no window"
  xdotool key Escape
  visible "About TQ7xx Access" 0 || fail "Escape did not close About (round $round)"
done
echo "the keyboard came back to the main window after the event log and About closed"

# A wrong password, by Return and by a click on OK: the entry takes the
# retyped password (its old text selected), and Return then closes the popup.
for how in keys mouse; do
  xdotool key --clearmodifiers alt+l
  visible "Password" 1 || fail "Alt+L opened no password popup ($how)"
  pw=$(xdotool search --onlyvisible --name '^Password$' | head -n 1)
  xdotool type --delay 30 wrong
  if [ "$how" = keys ]; then
    xdotool key Return
  else
    xdotool mousemove --window "$pw" 65 91 click 1   # on OK
  fi
  sleep 0.5
  visible "Password" 1 || fail "a wrong password closed the popup ($how)"
  xdotool type --delay 30 pm3rd
  xdotool key Return
  visible "Password" 0 || fail "after a wrong password ($how) the retyped one did not reach the entry"
done
echo "after a wrong password the entry had the keyboard, by keys and by mouse"

# Settings: Return in the open port list picks and keeps the panel; Return
# then is OK.
xdotool key --clearmodifiers alt+e
visible "Settings" 1 || fail "Alt+E opened no settings"
st=$(xdotool search --onlyvisible --name '^Settings$' | head -n 1)
sleep 0.5
xdotool mousemove --window "$st" 142 71 click 1
sleep 0.7
xdotool key Return
sleep 0.7
visible "Settings" 1 || fail "Return in the open port list closed the settings"
xdotool search --onlyvisible --name '^Settings$' >/dev/null 2>&1 || fail "Return in the open port list closed the settings"
xdotool key Return
visible "Settings" 0 || fail "Return outside a list did not press OK"
echo "Return in an open list only picked; Return elsewhere was OK"

xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not end the program"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
