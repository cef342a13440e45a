#!/usr/bin/env bash
# A past run reviewed by the keyboard alone in a real X server, while a live
# run goes on: File > Runs..., Down to last night's run, Enter opens it,
# Next mark, the view exported as PNG, Escape closes the review and the Runs
# window; the keyboard comes back to the main window, and the live run's CSV
# kept a row a second throughout.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
. "$here/../shell/xvfb_session.sh"
start_sim --model 753

mkdir -p "$tmp/work/runs"
cd "$tmp/work"
# Two finished runs as the program writes them: an hour rising through the
# high level (150), a row a second.
write_run() {
  local name=$1 start=$2 peak=$3
  awk -v start="$start" -v peak="$peak" 'BEGIN {
    print "timestamp,elapsed_s,temperature,thermocouple,unit,high_alarm_level,low_alarm_level,high_alarm,low_alarm,maximum,minimum,average,difference,emissivity,record"
    for (i = 1; i <= 3600; i++) {
      t = int(80 + (peak - 80) * i / 3600)
      printf "2026-12-17T%s:%02d:%02d+00:00,%d.0,%d,,F,150,60,%d,0,%d,%d,%d,0,0.95,ok\n", start, int(i / 60) % 60, i % 60, i, t, (t > 150 ? 1 : 0), t, t, t
    }
  }' >"runs/$name.csv"
  printf '{\n  "model": 753,\n  "print_interval_s": 1,\n  "start_time": "2026-12-17T%s:00:00+00:00",\n  "end_time": null,\n  "rows": 3600,\n  "ended": "user stop",\n  "resumed_from": null\n}\n' \
    "$start" >"runs/$name.json"
}
write_run 2026-12-10_22-00-00_TQ753 22 170
write_run 2026-12-17_23-00-00_TQ753 23 180

"$app" >"$tmp/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
answer_first_start || { cat "$tmp/app.log"; exit 1; }
win=$(wait_main_window) || { echo "the main window never appeared"; cat "$tmp/app.log"; exit 1; }

stop_app() {
  kill "$app_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || return 0; sleep 0.1; done
  echo "the program did not end on SIGTERM"
  kill -9 "$app_pid" 2>/dev/null || true
}
fail() { echo "$1"; import -window root "$tmp/fail.png" 2>/dev/null || true; stop_app; cat "$tmp/app.log"; exit 1; }
# focused NAME: the window named so has the keyboard (within 10 s).
focused() {
  local w
  for _ in $(seq 100); do
    w=$(timeout 2 xdotool getwindowfocus 2>/dev/null || true)
    [ -n "$w" ] && xdotool getwindowname "$w" 2>/dev/null | grep -q -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The live run: GO by its letter.
focused '^TQ7xx Access' || fail "the main window does not have the keyboard"
xdotool key alt+g
live=""
for _ in $(seq 100); do
  live=$(ls -t runs/*.csv 2>/dev/null | head -n 1)
  [ "$live" != "runs/2026-12-17_23-00-00_TQ753.csv" ] && [ -s "$live" ] && break
  live=""
  sleep 0.1
done
[ -n "$live" ] || fail "GO started no run file"
sleep 3

xdotool key alt+f
sleep 0.5
xdotool key r
focused '^Runs$' || fail "Alt+F, R opened no Runs window with the keyboard"
# Newest first: the live run, then last night's.
xdotool key Down Return
focused '^2026-12-17_23-00-00_TQ753$' || fail "Enter opened no review window named after the run"
sleep 1
xdotool key alt+n
sleep 0.5
xdotool key alt+i
focused '^Save chart image$' || fail "Alt+I opened no image dialog"
xdotool key Return
sleep 1
xdotool type --delay 30 "last night"
xdotool key Return
for _ in $(seq 100); do [ -s "last night.png" ] && break; sleep 0.1; done
[ -s "last night.png" ] || fail "no image written"
echo "exported: $(identify -format '%m %wx%h' "last night.png")"
focused '^2026-12-17_23-00-00_TQ753$' || fail "the keyboard did not come back to the review window"
xdotool key Escape
focused '^Runs$' || fail "Escape on the review did not hand the keyboard back to the Runs window"
xdotool key Escape
focused '^TQ7xx Access' || fail "the keyboard did not come back to the main window"

# The live run went on, a row a second, none missed.
rows=$(($(wc -l <"$live") - 1))
sleep 2
[ $(($(wc -l <"$live") - 1)) -gt "$rows" ] || fail "the live run stopped writing"
gaps=$(awk -F, 'NR > 2 && $2 - last > 1.5 { n++ } { last = $2 } END { print n + 0 }' "$live")
[ "$gaps" = 0 ] || fail "the live run's CSV has $gaps gaps"
echo "the live run kept $rows rows and more, no gap"
# Looking changed nothing.
[ "$(wc -l <runs/2026-12-17_23-00-00_TQ753.csv)" = 3601 ] || fail "the reviewed run changed"
stop_app
