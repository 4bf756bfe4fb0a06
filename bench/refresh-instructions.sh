#!/usr/bin/env bash
# Instructions of one refresh of sixteen simulated disks whose figures all
# change at every tick, counted by callgrind over every thread of the
# process: bench_ui_refresh --refreshes=N switches callgrind's counting on
# for its N refreshes alone; the count divided by N is one refresh.
#
#   bench/refresh-instructions.sh [--build DIR] [--refreshes N] [--runs R]
#
# Prints each run's figure and the min and median. Needs valgrind
# (scripts/install-deps.sh --bench).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build refreshes=40 runs=3
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --refreshes) refreshes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "refresh-instructions.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
command -v valgrind >/dev/null || { echo "refresh-instructions.sh: valgrind is missing" >&2; exit 1; }
work=$(mktemp -d /tmp/vantrel-ir-XXXXXX)
trap 'rm -rf "$work"' EXIT

figures=()
for run in $(seq "$runs"); do
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/out" \
        "$build/bin/bench_ui_refresh" --refreshes="$refreshes" > "$work/log" 2>&1
    total=$(awk '/Collected :/ { print $NF }' "$work/log")
    [ -n "$total" ] || { echo "refresh-instructions.sh: no count (see the log below)" >&2; cat "$work/log" >&2; exit 1; }
    per=$((total / refreshes))
    echo "run $run: $per instructions per refresh"
    figures+=("$per")
done
printf '%s\n' "${figures[@]}" | sort -n | awk '{ a[NR] = $1 } END {
    m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2
    printf "instructions per refresh, %d runs: min %d, median %d\n", NR, a[1], m }'
