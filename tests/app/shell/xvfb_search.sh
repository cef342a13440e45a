#!/usr/bin/env bash
# Starts the program in a real X server against a unit that never answers, so
# that the start-up search runs its full course (about 7 s). While it runs the
# main window must be painted, and Ctrl+Q pressed meanwhile, held while the
# search waits, must still end the program (status 0) once the search is over.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
tmp=$(mktemp -d)
export XDG_CONFIG_HOME=$tmp/config
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORM_PLUGIN_PATH || true
cd "$tmp"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

. "$here/../../../scripts/xvfb.sh"
start_xvfb 1280x900x24 "$tmp" || { echo "Xvfb did not start"; exit 1; }
pids+=("$XVFB_PID")

"$bindir/tq7xx-sim" --com 1 --fault silent >"$tmp/sim.out" 2>"$tmp/sim.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$tmp/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$tmp/sim.out" || { echo "simulator did not start"; cat "$tmp/sim.err"; exit 1; }

"$app" >"$tmp/app.log" 2>&1 &
pid=$!
pids+=($pid)
# The main window is the wide one; the search starts as soon as it is shown.
win=""
for _ in $(seq 300); do
  for w in $(xdotool search --onlyvisible --name '^TQ7xx Access' 2>/dev/null); do
    width=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    if [ -n "$width" ] && [ "$width" -ge 1000 ]; then win=$w; break 2; fi
  done
  sleep 0.1
done
[ -n "$win" ] || { echo "the main window never appeared"; cat "$tmp/app.log"; exit 1; }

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
