#!/usr/bin/env bash
# CPU of the program during a run with a full chart against the floor
# program, both under one Xvfb, in turns (program, floor, program, floor...)
# so that a drift of the machine falls on both. For each case it prints every
# pair's CPU seconds and their ratio, then the median ratio.
#   bench/monitor/run_cpu.sh build/bin [rounds] [seconds]
set -euo pipefail
bin=$(cd "$1" && pwd)
rounds=${2:-3}
seconds=${3:-20}
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../../scripts/xvfb.sh"
private_session "$tmp"
start_xvfb 1280x900x24 "$tmp" || { echo "Xvfb did not start" >&2; exit 1; }
cd "$tmp"

field() { awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}'; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# case name, then monitor_run_cpu's arguments
run_case() {
  local name=$1; shift
  : >"$tmp/ratios"
  for r in $(seq "$rounds"); do
    "$bin/monitor_run_cpu" "$@" --seconds "$seconds" >"$tmp/app.out" 2>"$tmp/app.err" \
      || { echo "$name: the program's run failed:"; cat "$tmp/app.out" "$tmp/app.err"; return 1; }
    read -r _ w h x y cw ch tw < <(grep '^geometry' "$tmp/app.out")
    "$bin/monitor_run_floor" --size "$w" "$h" --chart "$x" "$y" "$cw" "$ch" --text-width "$tw" \
      --seconds "$seconds" \
      >"$tmp/floor.out" 2>"$tmp/floor.err" || { echo "$name: the floor failed"; cat "$tmp/floor.err"; return 1; }
    app=$(field cpu_s <"$tmp/app.out")
    floor=$(field cpu_s <"$tmp/floor.out")
    ratio=$(awk -v a="$app" -v b="$floor" 'BEGIN {printf "%.2f", a / b}')
    echo "$ratio" >>"$tmp/ratios"
    printf '%-22s round %d: program %s s, floor %s s CPU over %s s; ratio %s\n' \
      "$name" "$r" "$app" "$floor" "$seconds" "$ratio"
    printf '%-22s   program: %s\n%-22s   floor: %s\n' "" "$(grep '^cpu_s' "$tmp/app.out" | cut -d' ' -f5-)" \
      "" "$(cut -d' ' -f5- <"$tmp/floor.out")"
  done
  printf '%-22s median ratio %s\n' "$name" "$(median <"$tmp/ratios")"
}

run_case "time base 10" --time-base 10
run_case "time base 1" --time-base 1
run_case "9001 points at 0.1 s" --time-base 60 --interval 0.1
