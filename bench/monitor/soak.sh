#!/usr/bin/env bash
# The long check, by hand only: a run of at least ten minutes at a record a
# second, then a minute under a flood, and a minute each under a flood with
# publishing to a closed port and to an address that never answers, each
# against tq7xx-sim under Xvfb.
#   bench/monitor/soak.sh build/bin [minutes] [flood-seconds]
set -euo pipefail
bin=$(cd "$1" && pwd)
minutes=${2:-10}
flood=${3:-60}
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../../scripts/xvfb.sh"
private_session "$tmp"
start_xvfb 1280x900x24 "$tmp" || { echo "Xvfb did not start" >&2; exit 1; }
cd "$tmp"
status=0
"$bin/monitor_soak" --minutes "$minutes" 2>"$tmp/paced.err" || { status=1; cat "$tmp/paced.err"; }
"$bin/monitor_soak" --flood --seconds "$flood" 2>"$tmp/flood.err" || { status=1; cat "$tmp/flood.err"; }
for broker in closed silent; do
  "$bin/monitor_soak" --flood --seconds "$flood" --mqtt $broker 2>"$tmp/flood-$broker.err" ||
    { status=1; cat "$tmp/flood-$broker.err"; }
done
exit $status
