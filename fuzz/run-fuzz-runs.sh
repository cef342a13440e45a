#!/usr/bin/env bash
# The run-file reader's libFuzzer target, built as run-fuzz.sh builds the
# record parser's (clang, AddressSanitizer, UndefinedBehaviorSanitizer).
#
#   run-fuzz-runs.sh check <source dir> <work dir> [runs]
#   run-fuzz-runs.sh campaign <source dir> <work dir> [seconds]
#
# check: the committed corpus (fuzz/runs_corpus) input by input, then a fixed
# number of mutations from a fixed seed. Exits non-zero on a crash, a
# sanitizer report or a failed check; 77 (skipped) without clang.
set -euo pipefail

mode=${1:?check or campaign}
src=${2:?source dir}
work=${3:?work dir}

cxx=""
for c in clang++ clang++-14 clang++-15 clang++-16; do
  if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  echo "run-fuzz-runs: no clang++ found; install clang and libclang-rt-14-dev" >&2
  exit 77
fi

mkdir -p "$work/artifacts"
exe="$work/runreader_fuzzer"
"$cxx" -std=c++20 -g -O1 -I"$src" \
  -fsanitize=fuzzer,address,undefined,float-cast-overflow -fno-sanitize-recover=all \
  "$src/fuzz/runreader_fuzzer.cpp" "$src/unit/runreader.cpp" -o "$exe"

common=(-timeout=5 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
        -artifact_prefix="$work/artifacts/")

case $mode in
check)
  runs=${4:-20000}
  "$exe" "${common[@]}" "$src"/fuzz/runs_corpus/*
  rm -rf "$work/scratch"
  mkdir -p "$work/scratch"
  fixed=()
  setarch -R true 2>/dev/null && fixed=(setarch -R)
  "${fixed[@]}" "$exe" "${common[@]}" -seed=1 -runs="$runs" "$work/scratch" "$src/fuzz/runs_corpus"
  ;;
campaign)
  seconds=${4:-3600}
  mkdir -p "$work/corpus"
  "$exe" "${common[@]}" -max_total_time="$seconds" "$work/corpus" "$src/fuzz/runs_corpus"
  ;;
*)
  echo "run-fuzz-runs: check or campaign" >&2
  exit 2
  ;;
esac
