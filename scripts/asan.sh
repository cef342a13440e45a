#!/usr/bin/env bash
# The whole test suite once more, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (TQ7XX_SANITIZE) in ./build-asan, warnings as
# errors. Run by .ci/run after ./test. Arguments go to ctest.
#
# Leak reports and undefined behaviour fail a test like a memory error does.
# scripts/sanitizers/ holds the suppressions: they name third-party libraries
# only, each with its reason. Run a single test binary by hand with the same
# environment: `. scripts/asan.sh env` sets it in the calling shell.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
supp=$here/sanitizers

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_init_order=1:detect_stack_use_after_return=1:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
[ "${1:-}" = env ] && return 0

cd "$here/.."
clangxx=""
for c in clang++ clang++-14 clang++-15 clang++-16; do
  command -v "$c" >/dev/null 2>&1 && { clangxx=$c; break; }
done
[ -n "$clangxx" ] || { echo "asan.sh: no clang++ (scripts/install-deps.sh installs it)" >&2; exit 1; }
clangc=${clangxx/clang++/clang}

# The benchmarks are not run by ctest: left out to save their build time.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$clangc" -DCMAKE_CXX_COMPILER="$clangxx" \
  -DTQ7XX_SANITIZE=ON -DTQ7XX_WERROR=ON -DTQ7XX_BUILD_BENCHMARKS=OFF >/dev/null
start=$(date +%s)
cmake --build build-asan -j "${JOBS:-2}"
echo "asan.sh: build took $(( $(date +%s) - start )) s"
cd build-asan
ctest --output-on-failure -j "${JOBS:-2}" --timeout 600 "$@"
