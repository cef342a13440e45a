#!/usr/bin/env bash
# The program as a screen reader meets it: a private session bus with the
# accessibility bus (at-spi2-core) on it, the program under Xvfb against the
# simulated unit, and a reader (accessibility_tree.py, pyatspi) that judges
# from the accessibility tree alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
. "$here/xvfb_session.sh"

# pyatspi is Debian's, for Debian's python, whatever python comes first on PATH.
python=/usr/bin/python3
launcher=/usr/libexec/at-spi-bus-launcher
if [ ! -x "$launcher" ] || ! "$python" -c 'import pyatspi' 2>/dev/null; then
  echo "at-spi2-core or python3-pyatspi missing: scripts/install-deps.sh installs them"
  exit 1
fi

# The session bus and the accessibility bus, private to this test.
dbus-daemon --session --nofork --address="unix:path=$tmp/session-bus" \
  --print-address=1 >"$tmp/bus-address" 2>"$tmp/bus.err" &
pids+=($!)
for _ in $(seq 50); do [ -s "$tmp/bus-address" ] && break; sleep 0.1; done
[ -s "$tmp/bus-address" ] || { echo "the session bus did not start"; cat "$tmp/bus.err"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$tmp/bus-address")
"$launcher" --launch-immediately >"$tmp/a11y-bus.log" 2>&1 &
pids+=($!)
# Qt speaks to the bus without waiting to be told that a reader runs.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# 75 degrees, then over the high alarm level (100) and held there.
start_sim --temps 75,75,75,75,75,75,75,75,75,75,75,75,150

start_program

status=0
"$python" "$here/accessibility_tree.py" "$pid" "$win" || status=$?

# The program ends while its display and buses are still there: taken away
# first, its exit would wait on a bus that no longer answers.
kill -TERM "$pid"
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the program did not end within 15 s of SIGTERM"
  kill -KILL "$pid"
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "--- program output"; cat "$tmp/app.log"
  exit "$status"
fi
