#!/usr/bin/env bash
# Builds the record parser's libFuzzer target with clang (the main build may
# use g++, which has no libFuzzer) and runs it for a bounded time. Exits non-zero
# on a crash, a sanitizer report or a failed check; 77 (skipped) without clang.
#   run-fuzz.sh <source dir> <work dir> [seconds]
set -euo pipefail

src=${1:?source dir}
work=${2:?work dir}
seconds=${3:-20}

cxx=""
for c in clang++ clang++-14 clang++-15 clang++-16; do
  if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  echo "run-fuzz: no clang++ found; install clang and libclang-rt-14-dev" >&2
  exit 77
fi

mkdir -p "$work/corpus" "$work/artifacts"
exe="$work/record_fuzzer"
"$cxx" -std=c++20 -g -O1 -I"$src" \
  -fsanitize=fuzzer,address,undefined,float-cast-overflow -fno-sanitize-recover=all \
  "$src/fuzz/record_fuzzer.cpp" "$src/app/device/parser.cpp" -o "$exe"

# New inputs go to the work corpus, never into the source tree.
"$exe" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" -dict="$src/fuzz/record.dict" "$work/corpus" "$src/fuzz/corpus"
