#!/usr/bin/env bash
# Measures the time from process start until the program's first window is
# mapped, for tq7xx-access (its intro) and for a bare Qt window, under one Xvfb,
# with the same polling; prints both medians and their ratio.
#   bench/startup/startup_bench.sh build/bin [runs]
set -euo pipefail
bin=$(cd "$1" && pwd)
runs=${2:-9}
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME=$tmp/config QT_QPA_PLATFORM=xcb
. "$(dirname "$0")/../../scripts/xvfb.sh"
start_xvfb 1280x900x24 "$tmp" || { echo "Xvfb did not start" >&2; exit 1; }
cd "$tmp"

# Seconds from launch until a visible window named $2 exists; nothing when the
# window has not come within 10 s (the run is then repeated).
measure() {
  local start now pid tries=0
  start=$(date +%s.%N)
  "$1" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "$2" >/dev/null 2>&1; do
    sleep 0.005
    tries=$((tries + 1))
    if [ "$tries" -gt 2000 ] || ! kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
      return 0
    fi
  done
  now=$(date +%s.%N)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  awk -v a="$now" -v b="$start" 'BEGIN {printf "%.4f\n", a - b}'
}
# $3 good measurements, at most twice as many tries.
sample() {
  local n=0 tries=0 t
  while [ "$n" -lt "$3" ] && [ "$tries" -lt $(( 2 * $3 )) ]; do
    tries=$((tries + 1))
    t=$(measure "$1" "$2")
    [ -n "$t" ] && { echo "$t"; n=$((n + 1)); }
  done
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

sample "$bin/bare_window" '^bare-window$' "$runs" >"$tmp/bare"
sample "$bin/tq7xx-access" '^TQ7xx Access' "$runs" >"$tmp/app"
[ -s "$tmp/bare" ] && [ -s "$tmp/app" ] || { echo "no window came up" >&2; exit 1; }
bare=$(median <"$tmp/bare")
app=$(median <"$tmp/app")
awk -v a="$app" -v b="$bare" 'BEGIN {printf "bare Qt window: %.3f s\ntq7xx-access intro: %.3f s\nratio: %.2f\n", b, a, a / b}'
