#!/usr/bin/env bash
# Builds Vantrel and runs every test. Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON "$@"
cmake --build "$build" -j"$jobs"
# what the sanitizers are not to report (libraries' own ways), when built with them
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp ${LSAN_OPTIONS:-}"
export TSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/tsan.supp ${TSAN_OPTIONS:-}"
# the kernel tests (label "kernel") boot QEMU: .ci/run runs them on their own
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -LE kernel
