#!/usr/bin/env bash
# Starts the program in a real X server against a unit that never answers, so
# that the start-up search runs its full course (about 7 s). While it runs the
# main window must be painted, and Ctrl+Q pressed meanwhile, held while the
# search waits, must still end the program (status 0) once the search is over.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
. "$here/xvfb_session.sh"
start_sim --fault silent

# The search starts as soon as the main window is shown.
start_program

# Well inside the search. An unpainted window is one flat colour; the wait
# for the repaint is bounded by the search's remaining time.
sleep 1.5
colours=0
for _ in $(seq 20); do
  import -window "$win" "$tmp/during.png"
  colours=$(convert "$tmp/during.png" -format %k info:)
  [ "$colours" -gt 50 ] && break
  sleep 0.1
done
echo "window during the search: $colours colours"
[ "$colours" -gt 50 ] || { echo "the main window was not painted during the search"; exit 1; }

xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+q
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "Ctrl+Q pressed during the search was lost"; cat "$tmp/app.log"; exit 1; fi
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$tmp/app.log"; exit 1; }
echo "Ctrl+Q pressed during the search ended the program afterwards, status 0"
