# Sourced by the tests that run the program in a real X server. Expects
# `here` (this folder) and `bindir` (the built programs). Makes a private
# scratch folder `tmp` (the working and configuration folders), starts Xvfb
# there, and cleans everything up at exit. start_sim ARGS... starts tq7xx-sim
# as COM1; wait_main_window prints the main window's id once it is shown;
# start_program starts the program and waits for its main window.
tmp=$(mktemp -d)
. "$here/../../../scripts/xvfb.sh"
private_session "$tmp"
cd "$tmp"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

start_xvfb 1280x900x24 "$tmp" || { echo "Xvfb did not start"; exit 1; }
pids+=("$XVFB_PID")
start_wm "$tmp" || { echo "the window manager did not start"; cat "$tmp/openbox.log"; exit 1; }
[ -z "$WM_PID" ] || pids+=("$WM_PID")
echo "window manager: ${TQ7XX_WM:-none}"

start_sim() {
  "$bindir/tq7xx-sim" --com 1 "$@" >"$tmp/sim.out" 2>"$tmp/sim.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^ready' "$tmp/sim.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^ready' "$tmp/sim.out" || { echo "simulator did not start"; cat "$tmp/sim.err"; exit 1; }
}

# The first start on a fresh configuration warns that the settings could not
# be read and waits for OK before anything else shows. answer_first_start
# [SECONDS] fails unless that warning appears and stays alone (for SECONDS
# more, longer than the intro lasts), and answers it with Enter.
answer_first_start() {
  local w="" hold=${1:-0}""
  for _ in $(seq 300); do
    w=$(xdotool search --onlyvisible --name '^Warning$' 2>/dev/null | head -n 1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || { echo "the first start showed no settings warning"; return 1; }
  sleep "$hold"
  if xdotool search --onlyvisible --name '^TQ7xx Access' >/dev/null 2>&1; then
    echo "a window of the program showed while the start-up warning waited for OK"
    return 1
  fi
  # Looked up again: the id seen before the wait may have gone (seen once
  # under load, unexplained), and then it should say so, not fail in X.
  w=$(xdotool search --onlyvisible --name '^Warning$' 2>/dev/null | head -n 1 || true)
  [ -n "$w" ] || { echo "the start-up warning went away without an answer"; return 1; }
  xdotool windowfocus --sync "$w" key Return
}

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

# start_program: starts "$app" on a first start (its output in
# $tmp/app.log), answers the settings warning and waits for the main window;
# sets pid and win, or ends the test.
start_program() {
  "$app" >"$tmp/app.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  answer_first_start || { cat "$tmp/app.log"; exit 1; }
  win=$(wait_main_window) || win=""
  [ -n "$win" ] || { echo "the main window never appeared"; cat "$tmp/app.log"; exit 1; }
}
