#!/usr/bin/env bash
# Measures the time from process start until the program's first window is
# mapped, for tq7xx-access (its intro) and for a bare Qt window, under one Xvfb,
# with the same polling, the two taken in turn; prints both medians and their
# ratio. The program runs with settings of its own (a private configuration
# folder holding the registry file a quit writes), so the intro is its first
# window. The first start, with no settings file, shows the settings warning
# before the intro and waits for its OK: that case is timed apart, to the
# warning on screen.
#   bench/startup/startup_bench.sh build/bin [runs]
set -euo pipefail
# A desktop session has a session bus, and Qt's accessibility asks it for the
# screen reader's bus as soon as a window holds text. Without one, the D-Bus
# library tries to start a bus (dbus-launch) and fails: a cost no desktop
# pays. Both programs run inside a private session bus of their own.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${STARTUP_BENCH_NO_BUS:-}" ] \
   && command -v dbus-run-session >/dev/null; then
  exec dbus-run-session -- "$0" "$@"
fi
bin=$(cd "$1" && pwd)
runs=${2:-9}
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../../scripts/xvfb.sh"
private_session "$tmp"
start_xvfb 1280x900x24 "$tmp" || { echo "Xvfb did not start" >&2; exit 1; }
mkdir -p "$tmp/work"
cd "$tmp/work"

# The nine values the program saves at quit, as it writes them (the settings
# panel's defaults; COM9 is a port with no device behind it, and the port is
# opened only after the intro anyway).
settings="$XDG_CONFIG_HOME/tq7xx-access"
write_settings() {
  mkdir -p "$settings"
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_LOCAL_MACHINE\SOFTWARE\Korvu\TQ7xx Access]' \
    '"COM"=dword:00000009' '"LOGTF"=dword:00000001' '"CHRTT"=dword:00000001' \
    '"HIST"=dword:00000001' '"SOUND"=dword:00000001' '"MAXIMIZE"=dword:00000000' \
    '"MEMFILE"=""' '"LALEN"=dword:00000001' '"HALEN"=dword:00000001' '' \
    >"$settings/registry.reg"
}
# Each run starts from the same files: the settings above (or none), and no
# event log or chart data left by the run before.
fresh() {
  rm -rf "$settings" ./*
  [ "$1" = settings ] && write_settings
  return 0
}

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
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Runs alternate (bare window, program with settings, program on a first
# start), so a change in the machine's speed touches all three alike; a run
# whose window did not come is taken again, at most $runs times in all.
: >"$tmp/bare"; : >"$tmp/app"; : >"$tmp/first"
retries=0
take() {  # take FILE SETTINGS PROGRAM WINDOW
  local t
  while :; do
    fresh "$2"
    t=$(measure "$3" "$4")
    [ -n "$t" ] && { echo "$t" >>"$1"; return 0; }
    retries=$((retries + 1))
    [ "$retries" -le "$runs" ] || return 1
  done
}
for _ in $(seq "$runs"); do
  take "$tmp/bare" none "$bin/bare_window" '^bare-window$' || break
  take "$tmp/app" settings "$bin/tq7xx-access" '^TQ7xx Access' || break
  take "$tmp/first" none "$bin/tq7xx-access" '^Warning$' || break
done
[ -s "$tmp/bare" ] && [ -s "$tmp/app" ] || { echo "no window came up" >&2; exit 1; }
bare=$(median <"$tmp/bare")
app=$(median <"$tmp/app")
first=$(median <"$tmp/first")
echo "runs: $(wc -l <"$tmp/bare") each$([ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || echo ", no session bus")"
echo "bare Qt window:             $(tr '\n' ' ' <"$tmp/bare")"
echo "tq7xx-access intro:         $(tr '\n' ' ' <"$tmp/app")"
echo "first start, the warning:   $(tr '\n' ' ' <"$tmp/first")"
awk -v a="$app" -v b="$bare" -v f="$first" 'BEGIN {
  printf "bare Qt window: %.3f s\ntq7xx-access intro: %.3f s\nratio: %.2f\n", b, a, a / b
  if (f != "") printf "first start, warning on screen: %.3f s (ratio %.2f)\n", f, f / b }'
