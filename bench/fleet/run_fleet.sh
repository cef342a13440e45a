#!/usr/bin/env bash
# The fleet campaign: fleet_bench for each fleet size in turn, with the
# machine's load before each. Usage:
#   bench/fleet/run_fleet.sh BIN_DIR [SECONDS] [UNITS...]
# SECONDS is each run's measured window (default 60); UNITS the fleet sizes
# (default 1 10 50 100). Exits 1 when a run lost a record or did not come up.
set -u
bin=${1:?usage: run_fleet.sh BIN_DIR [SECONDS] [UNITS...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 10 50 100)
status=0
for n in "${sizes[@]}"; do
    echo "== $n units, $seconds s ($(date -u +%H:%M:%S) UTC; $(uptime | sed 's/.*load/load/'))"
    "$bin/fleet_bench" "$bin" "$n" "$seconds" || status=1
    # Let the last fleet's processes leave before the next one is counted.
    sleep 3
done
exit $status
