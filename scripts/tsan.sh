#!/usr/bin/env bash
# ThreadSanitizer over the tests of the program's own threads: the
# asynchronous timers, calls into the panels and the strip chart from other
# threads, the event loop's hand-offs and blocking waits, and the strip chart.
# Built with clang in ./build-tsan (TQ7XX_TSAN). Not part of CI: Debian's Qt is
# not instrumented, so TSan sees its internal hand-offs as races in any wider
# test, and the tests that start the simulator do not survive it. Exits
# non-zero on any report.
set -euo pipefail
cd "$(dirname "$0")/.."

clangxx=""
for c in clang++ clang++-14 clang++-15 clang++-16; do
  command -v "$c" >/dev/null 2>&1 && { clangxx=$c; break; }
done
[ -n "$clangxx" ] || { echo "tsan.sh: no clang++ (scripts/install-deps.sh installs it)" >&2; exit 1; }

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="${clangxx/clang++/clang}" -DCMAKE_CXX_COMPILER="$clangxx" \
  -DTQ7XX_TSAN=ON -DTQ7XX_BUILD_BENCHMARKS=OFF -DTQ7XX_BUILD_FUZZ=OFF >/dev/null
cmake --build build-tsan -j "${JOBS:-2}" --target engine_ui_test stripchart_test

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen
# TSan of clang 14 needs the classic address layout on kernels with wider
# address randomisation.
norand=()
setarch -R true 2>/dev/null && norand=(setarch -R)
filter='AsyncTimer.*:MainCallback.*:EventLoop.*:Locks.*:Clock.*:*BlockingWait*'
filter+=':PanelTest.Timer*:PanelTest.Discarding*:PanelTest.*AnotherThread*:PanelTest.StripChart*'
# The blocking waits on a serial read hand their calls to the port's worker
# thread through Qt's event queue, whose lock TSan cannot see in Debian's Qt:
# every such hand-off reads as a race on the call's captured values.
filter+='-*BlockingWait*/ComRd'
status=0
"${norand[@]}" build-tsan/bin/engine_ui_test --gtest_filter="$filter" || status=1
"${norand[@]}" build-tsan/bin/stripchart_test || status=1
exit $status
