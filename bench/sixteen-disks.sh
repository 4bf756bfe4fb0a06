#!/usr/bin/env bash
# Writes a sim fixture of sixteen disks whose figures all change at every
# refresh, whatever the refresh's timing: each disk's counters are a
# sequence (one record per counters request) whose steps differ from one
# request to the next, in reads, writes, KB read and KB written (errors
# stay 0). After N records the last repeats and the figures read 0.
#
#   bench/sixteen-disks.sh [N] > sixteen.json     (N: records a disk, default 200)
set -euo pipefail
n=${1:-200}
awk -v n="$n" 'BEGIN {
  printf "{ \"units\": [\n"
  for (u = 0; u < 16; u++) {
    printf "  { \"unit\": %d, \"model\": \"Zentro ZD%03dA-%02d\", \"smart\": [ { \"rc\": 0, \"value\": 0 } ],\n", u, 100 + u * 10, u
    printf "    \"counters\": { \"sequence\": [\n"
    r = w = sr = sw = 0
    for (k = 0; k < n; k++) {
      r += 10 + u + (k * 7 % 13) * 3; w += 5 + u + (k * 5 % 11) * 2
      sr += 1000 + u * 10 + (k * 3 % 17) * 100; sw += 500 + u * 10 + (k * 4 % 19) * 60
      printf "      { \"reads\": %d, \"writes\": %d, \"sectors_read\": %d, \"sectors_written\": %d }%s\n", r, w, sr, sw, k + 1 < n ? "," : ""
    }
    printf "    ] } }%s\n", u < 15 ? "," : ""
  }
  printf "] }\n"
}'
