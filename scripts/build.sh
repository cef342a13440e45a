#!/usr/bin/env bash
# Configures and builds into ./build, two jobs, warnings as errors. Arguments:
# targets to build (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ7XX_WERROR=ON >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j "${JOBS:-2}" "${targets[@]}"
