#!/usr/bin/env bash
# Starts the program in a real X server against the simulated unit, waits for
# the main window, and quits it once with Ctrl+Q and once with the close box.
# Each time it must exit 0 and leave its event log written.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
wm_close=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
tmp=$(mktemp -d)
export XDG_CONFIG_HOME=$tmp/config
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORM_PLUGIN_PATH || true
cd "$tmp"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

. "$here/../../../scripts/xvfb.sh"
start_xvfb 1280x900x24 "$tmp" || { echo "Xvfb did not start"; exit 1; }
pids+=("$XVFB_PID")

"$bindir/tq7xx-sim" --com 1 >"$tmp/sim.out" 2>"$tmp/sim.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$tmp/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$tmp/sim.out" || { echo "simulator did not start"; cat "$tmp/sim.err"; exit 1; }

# The main window is the wide one; the intro shares its title but is 480 wide.
wait_main_window() {
  for _ in $(seq 300); do
    for w in $(xdotool search --onlyvisible --name '^TQ7xx Access' 2>/dev/null); do
      width=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
      if [ -n "$width" ] && [ "$width" -ge 1000 ]; then echo "$w"; return 0; fi
    done
    sleep 0.1
  done
  return 1
}

for how in ctrl-q close-box; do
  rm -f hist.dat
  "$app" >"$tmp/app-$how.log" 2>&1 &
  pid=$!
  pids+=($pid)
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
  echo "$how: quit with status 0, event log written"
done
