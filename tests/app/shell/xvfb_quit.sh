#!/usr/bin/env bash
# Starts the program in a real X server against the simulated unit, waits for
# the main window, and quits it once with Ctrl+Q and once with the close box.
# Each time it must exit 0 and leave its event log written. The first start
# (no settings yet) warns and waits for OK; the quit saves the settings, so
# the second start does not warn.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
wm_close=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
. "$here/xvfb_session.sh"
start_sim

for how in ctrl-q close-box; do
  rm -f hist.dat
  "$app" >"$tmp/app-$how.log" 2>&1 &
  pid=$!
  pids+=($pid)
  if [ "$how" = ctrl-q ]; then
    answer_first_start 7 || { cat "$tmp/app-$how.log"; exit 1; }
  elif xdotool search --onlyvisible --name '^Warning$' >/dev/null 2>&1; then
    echo "$how: the settings saved at the last quit were not read"; exit 1
  fi
  win=$(wait_main_window) || { echo "$how: the main window never appeared"; cat "$tmp/app-$how.log"; exit 1; }
  sleep 1
  if [ "$how" = ctrl-q ]; then
    xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+q
  else
    "$wm_close" "TQ7xx Access"
  fi
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "$how: the program did not quit"; cat "$tmp/app-$how.log"; exit 1; fi
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "$how: exit status $status"; cat "$tmp/app-$how.log"; exit 1; }
  grep -q 'Program started!' hist.dat || { echo "$how: hist.dat not written at quit"; exit 1; }
  grep -q '"COM"=dword:00000001' "$XDG_CONFIG_HOME/tq7xx-access/registry.reg" ||
    { echo "$how: the settings were not saved at quit"; exit 1; }
  echo "$how: quit with status 0, event log written"
done
