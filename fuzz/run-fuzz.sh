#!/usr/bin/env bash
# Builds a libFuzzer target with clang (the main build may use g++, which has
# no libFuzzer) under AddressSanitizer and UndefinedBehaviorSanitizer: the
# record parser's (`record`, the default) or the run-file reader's
# (`runreader`), named by FUZZ_TARGET.
#
#   run-fuzz.sh check <source dir> <work dir> [runs]
#       The test suite's run, the same verdict every time: every input of the
#       committed corpus (each input that ever found a fault stays there), then
#       a fixed number of mutations from a fixed seed, starting again from the
#       committed corpus alone.
#   run-fuzz.sh campaign <source dir> <work dir> [seconds]
#       The long random campaign, run before a release. Its corpus grows in the
#       work folder across runs; a fault is saved in <work dir>/artifacts/ and
#       belongs, once fixed, in fuzz/corpus/ as a regression case.
#
# Exits non-zero on a crash, a sanitizer report or a failed check; 77 (skipped)
# without clang.
set -euo pipefail

mode=${1:?check or campaign}
src=${2:?source dir}
work=${3:?work dir}

cxx=""
for c in clang++ clang++-14 clang++-15 clang++-16; do
  if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  echo "run-fuzz: no clang++ found; install clang and libclang-rt-14-dev" >&2
  exit 77
fi

case ${FUZZ_TARGET:-record} in
record)
  sources=("$src/fuzz/record_fuzzer.cpp" "$src/unit/parser.cpp")
  corpus="$src/fuzz/corpus"
  extra=(-dict="$src/fuzz/record.dict")
  default_runs=200000
  ;;
runreader)
  sources=("$src/fuzz/runreader_fuzzer.cpp" "$src/unit/runreader.cpp")
  corpus="$src/fuzz/runs_corpus"
  extra=(-max_len=8192)
  default_runs=20000
  ;;
*)
  echo "run-fuzz: unknown FUZZ_TARGET ${FUZZ_TARGET} (record or runreader)" >&2
  exit 2
  ;;
esac

mkdir -p "$work/artifacts"
exe="$work/${FUZZ_TARGET:-record}_fuzzer"
"$cxx" -std=c++20 -g -O1 -I"$src" -I"$src/engine/include" \
  -fsanitize=fuzzer,address,undefined,float-cast-overflow -fno-sanitize-recover=all \
  "${sources[@]}" -o "$exe"

common=(-timeout=5 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$work/artifacts/" "${extra[@]}")

case $mode in
check)
  runs=${4:-$default_runs}
  # The committed corpus, input by input: a regression fails here by name.
  "$exe" "${common[@]}" "$corpus"/*
  # New inputs of this run go to a scratch folder emptied first, so no run
  # starts from what an earlier one found. Coverage feedback depends on where
  # the sanitizers' allocations land, so address randomisation is switched
  # off where the system allows it: the same seed then takes the same path.
  rm -rf "$work/scratch"
  mkdir -p "$work/scratch"
  fixed=()
  setarch -R true 2>/dev/null && fixed=(setarch -R)
  "${fixed[@]}" "$exe" "${common[@]}" -seed=1 -runs="$runs" "$work/scratch" "$corpus"
  ;;
campaign)
  seconds=${4:-3600}
  mkdir -p "$work/corpus"
  "$exe" "${common[@]}" -max_total_time="$seconds" "$work/corpus" "$corpus"
  ;;
*)
  echo "run-fuzz: unknown mode $mode (check or campaign)" >&2
  exit 2
  ;;
esac
