#!/usr/bin/env bash
# Quitting in the middle of a monitoring run, in a real X server against the
# simulated unit. SIGTERM (a logout, a shutdown, kill) asks nothing: the unit
# is told to stop, the event log and the settings are written, and the run's
# samples stay in localfile.txt. Ctrl+Q stops the run the user's way first:
# the stop command, "Monitoring stopped!" and the save offer, then it quits.
# A lost display ends it as SIGTERM does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
. "$here/xvfb_session.sh"
wire=$tmp/wire.log
start_sim --wire-log "$wire"

# The commands the unit received since this start, as one line ("P\rT\rP\r...").
wire_from=0
received() { tail -n +$((wire_from + 1)) "$wire" | awk '$2 == "rx" { printf "%s", $3 }'; }
# Bytes of localfile.txt (0 when there is none).
log_size() { stat -c %s localfile.txt 2>/dev/null || echo 0; }
fail() { echo "$1: $2"; cat "$tmp/app-$1.log"; exit 1; }

# Starts the program, lets its start-up search find the unit, presses GO and
# waits for two samples in the chart data log.
start_run() {
  local how=$1 first=$2
  rm -f hist.dat localfile.txt
  wire_from=$(wc -l <"$wire")
  "$app" >"$tmp/app-$how.log" 2>&1 &
  pid=$!
  pids+=($pid)
  if [ "$first" = yes ]; then answer_first_start || fail "$how" "no first-start warning"; fi
  win=$(wait_main_window) || fail "$how" "the main window never appeared"
  for _ in $(seq 200); do [ "$(received)" = 'P\rT\rP\r' ] && break; sleep 0.1; done
  [ "$(received)" = 'P\rT\rP\r' ] || fail "$how" "the start-up search did not run: $(received)"
  sleep 0.5
  xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+g
  # The head is 303 bytes; each sample line about 45.
  for _ in $(seq 200); do [ "$(log_size)" -gt 400 ] && break; sleep 0.1; done
  [ "$(log_size)" -gt 400 ] || fail "$how" "no samples in localfile.txt ($(log_size) bytes)"
}

# The program ends with status 0 within 10 s.
wait_exit() {
  local how=$1
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "$how" "the program did not quit"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$how" "exit status $status"
}

# After the run's start command, the unit was told to stop.
check_stopped() {
  local how=$1 commands
  commands=$(received)
  # The start-up search, GO's search and start command, then the stop.
  [[ "$commands" == 'P\rT\rP\rP\rT\rP\rT\r'* ]] && [ "${commands##*'T\r'}" = 'P\r' ] ||
    fail "$how" "no stop command after the run: $commands"
  grep -q 'Monitoring started' hist.dat || fail "$how" "hist.dat lacks the run's start"
  grep -q 'Monitoring stopped!' hist.dat || fail "$how" "hist.dat lacks \"Monitoring stopped!\""
}

start_run sigterm yes
samples=$(log_size)
kill -TERM "$pid"
wait_exit sigterm
check_stopped sigterm
[ -f "$XDG_CONFIG_HOME/tq7xx-access/registry.reg" ] || fail sigterm "the settings were not saved"
[ "$(log_size)" -ge "$samples" ] || fail sigterm "localfile.txt lost samples ($(log_size) of $samples bytes)"
echo "sigterm: the unit stopped, events and settings written, $(log_size) bytes of samples kept"

start_run ctrl-q no
xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+q
question=""
for _ in $(seq 100); do
  question=$(xdotool search --onlyvisible --name '^Save Chart$' 2>/dev/null | head -n 1 || true)
  [ -n "$question" ] && break
  sleep 0.1
done
[ -n "$question" ] || fail ctrl-q "no save offer"
xdotool windowfocus --sync "$question" key Escape
wait_exit ctrl-q
check_stopped ctrl-q
[ ! -e localfile.txt ] || fail ctrl-q "the declined log was not deleted"
echo "ctrl-q: the run was stopped and its report offered before the quit"

# The display goes under a running program (a server crash, a dropped remote
# session): it ends within a few seconds, as on SIGTERM, with the unit told
# to stop, the event log and the settings written and the samples kept; it
# must not hang in its exit. Last, as it takes the X server with it.
start_run lost-display no
samples=$(log_size)
rm -f "$XDG_CONFIG_HOME/tq7xx-access/registry.reg"
kill -TERM "$XVFB_PID"
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  ps -o pid,stat,pcpu,etime,cmd -p "$pid" || true
  kill -9 "$pid" 2>/dev/null || true
  fail lost-display "the program still runs 5 s after its display went"
fi
wait "$pid" || true
check_stopped lost-display
[ -f "$XDG_CONFIG_HOME/tq7xx-access/registry.reg" ] || fail lost-display "the settings were not saved"
[ "$(log_size)" -ge "$samples" ] || fail lost-display "localfile.txt lost samples"
echo "lost-display: ended within 5 s, the unit stopped, events and settings written"
