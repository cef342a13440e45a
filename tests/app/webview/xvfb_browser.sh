#!/usr/bin/env bash
# Runs the browser window's tests on a private X server against a local web
# server, then checks that none of the web engine's processes outlived the
# test process.
#   xvfb_browser.sh <browser_xvfb_test> <wm_close>
set -euo pipefail
test_bin=$(realpath "$1") wm_close=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
. "$here/../../../scripts/xvfb.sh"
private_session "$tmp"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

start_xvfb 1280x900x24 "$tmp" || { echo "Xvfb did not start"; exit 1; }
pids+=("$XVFB_PID")
start_wm "$tmp" || { echo "the window manager did not start"; cat "$tmp/openbox.log"; exit 1; }
[ -z "$WM_PID" ] || pids+=("$WM_PID")

mkdir "$tmp/site"
for page in "index:one" "second:two"; do
  printf '<html><head><title>TQ7xx test page %s</title></head><body>%s</body></html>\n' \
    "${page#*:}" "${page%%:*}" >"$tmp/site/${page%%:*}.html"
done
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$tmp/site" >"$tmp/http.out" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9][0-9]*\).*/\1/p' "$tmp/http.out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the web server did not start"; cat "$tmp/http.out"; exit 1; }

# The marker tells this run's processes (and their children) from any other.
status=0
TQ7XX_WEB_RUN=$tmp TQ7XX_TEST_WEB=http://127.0.0.1:$port TQ7XX_WM_CLOSE=$wm_close \
  "$test_bin" || status=$?

left() {
  for e in /proc/[0-9]*/environ; do
    if { tr '\0' '\n' <"$e"; } 2>/dev/null | grep -qx "TQ7XX_WEB_RUN=$tmp"; then
      p=${e#/proc/}; echo "${p%/environ}"
    fi
  done
}
for _ in $(seq 100); do [ -z "$(left)" ] && break; sleep 0.1; done
if [ -n "$(left)" ]; then
  echo "processes of the browser outlived the program:"
  for p in $(left); do { tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null; echo; done
  status=1
fi
exit $status
