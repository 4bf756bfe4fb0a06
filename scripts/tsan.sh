#!/usr/bin/env bash
# Builds the suites labelled "tsan" (threads sharing state) with ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-tsan}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=thread -DVANTREL_BENCH=OFF
cmake --build "$build" -j"$jobs"
LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp" \
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/sanitizers/tsan.supp" \
    ctest --test-dir "$build" -L tsan --output-on-failure -j"$jobs" --timeout 600
