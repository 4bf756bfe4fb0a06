#!/usr/bin/env bash
# The fleet benchmark: one Prometheus scraping 64 fake hosts of 4 whole
# disks each (256 disks, hosts.py) every second. It prints
#  - the time of the prometheus back-end's open and of one refresh with
#    matchers that select 16, 64 and 256 disks (bench_fleet), and
#  - the CPU time per minute of Vantrels side by side at a 1-second refresh
#    under one Xvfb: one on 16 fleet disks, one on this machine's own
#    disks, and their ratio; and, to tell drawing from asking, one on 16
#    simulated disks whose figures all change as the fleet's do; and the
#    fleet one's window thread apart from its others (the driver's), and
#    its wake-ups per refresh.
#
#   bench/fleet/fleet.sh [--seconds N] [--build DIR]
#
# Needs prometheus, python3, Xvfb, xdotool and sqlite3.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=60 build=$top/build
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    *) echo "fleet.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
for tool in prometheus python3 Xvfb xdotool sqlite3 curl; do
    command -v $tool >/dev/null || { echo "fleet.sh: $tool is missing" >&2; exit 1; }
done
vantrel=$build/bin/vantrel
[ -x "$vantrel" ] && [ -x "$build/bin/bench_fleet" ] || { echo "fleet.sh: build first" >&2; exit 1; }

work=$(mktemp -d /tmp/vantrel-fleet-XXXXXX)
cleanup() {
    for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# addresses of this run's own, ports away from the usual ones
net=127.88.$(( $$ % 250 )).
hostport=19100 promport=19090
python3 "$top/bench/fleet/hosts.py" "$net" $hostport 64 4 > "$work/hosts.out" &
for _ in $(seq 200); do grep -q ready "$work/hosts.out" 2>/dev/null && break; sleep 0.05; done
{
    echo "global: {scrape_interval: 1s, scrape_timeout: 900ms}"
    echo "scrape_configs:"
    echo "- job_name: node"
    echo "  static_configs:"
    for h in $(seq 64); do
        echo "  - targets: ['$net$h:$hostport']"
        echo "    labels: {instance: 'host$h:9100'}"
    done
} > "$work/prometheus.yml"
url=http://${net}250:$promport
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
    --web.listen-address=${net}250:$promport > "$work/prometheus.log" 2>&1 &
echo "fleet.sh: waiting for Prometheus to hold all 256 disks" >&2
for _ in $(seq 600); do
    n=$(curl -s --noproxy '*' "$url/api/v1/query" --data-urlencode \
        'query=count(node_disk_reads_completed_total{device=~"[a-z]+"})' 2>/dev/null |
        python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else 0)' 2>/dev/null || echo 0)
    [ "$n" = 256 ] && break
    sleep 0.2
done
[ "$n" = 256 ] || { echo "fleet.sh: Prometheus does not hold the fleet; see $work/prometheus.log" >&2; KEEP=1; exit 1; }
sleep 3  # a few samples of each

echo "== the back-end's requests (Prometheus at $url)"
(cd "$work" && FLEET_URL=$url "$build/bin/bench_fleet" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>&1 | grep -E "^(Open|Refresh|-|Benchmark)")

echo "== CPU of Vantrel at a 1-second refresh, over $seconds s"
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp > "$work/display" 2>/dev/null &
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
le() { printf "%02X%02X%02X%02X" $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) $(( ($1 >> 16) & 255 )) $(( ($1 >> 24) & 255 )); }
start_one() {  # name setting -> sets pid: a Vantrel on that driver setting, its profile at a 1 s refresh
    local d=$work/$1 p w
    mkdir -p "$d/config" "$d/runtime" "$d/cwd"
    chmod 700 "$d/runtime"
    local envs=(env -u OS2_IBMS506 XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d/runtime" PATH=/nonexistent)
    [ -n "$2" ] && envs+=(OS2_IBMS506="$2")
    # the program writes its profile, then sqlite3 sets the refresh in it
    (cd "$d/cwd" && exec "${envs[@]}" "$vantrel" -defaults) >/dev/null 2>&1 &
    p=$!
    w=$(timeout 30 xdotool search --sync --onlyvisible --pid $p 2>/dev/null | head -n1) || true
    if [ -n "$w" ]; then
        xdotool key --window "$w" F3 2>/dev/null || true
        xdotool keyup F3 2>/dev/null || true  # else F3 stays held and repeats into the next start
    else
        kill $p 2>/dev/null || true  # no window within the time: nothing would end it
    fi
    wait $p || true
    sqlite3 "$d/config/os2/user.db" "UPDATE profile SET value=X'$(le 1000)' WHERE app='Vantrel' AND key='Refresh';"
    (cd "$d/cwd" && exec "${envs[@]}" "$vantrel") >/dev/null 2>&1 &
    pid=$!
    timeout 30 xdotool search --sync --onlyvisible --pid $pid >/dev/null 2>&1 || true
}
cpu() {  # pid -> CPU nanoseconds of every thread
    local sum=0 t run
    for t in /proc/"$1"/task/*; do
        read -r run _ < "$t/schedstat" 2>/dev/null || continue
        sum=$((sum + run))
    done
    echo $sum
}
wakeups() {  # pid -> voluntary context switches of every thread (each a sleep that ended)
    local sum=0 t n
    for t in /proc/"$1"/task/*; do
        n=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
        sum=$((sum + ${n:-0}))
    done
    echo $sum
}
received() {  # pid -> "connections bytes": its TCP connections to the server, bytes they received
    ss -tnpiH state established dst "${net}250:$promport" 2>/dev/null | awk -v p="pid=$1," '
        index($0, p) { n++; getline; if (match($0, /bytes_received:[0-9]+/)) b += substr($0, RSTART + 15, RLENGTH - 15) }
        END { print n + 0, b + 0 }'
}
own() {  # pid -> CPU nanoseconds of its window (main) thread
    local run
    read -r run _ < /proc/"$1"/task/"$1"/schedstat
    echo "$run"
}
start_one fleet "prometheus:$url{instance=~\"host[1-4]:9100\"}"
fleet=$pid
start_one local ""
local=$pid
python3 - "$work/sim16.json" $((seconds + 60)) <<'PY'
# each counters request returns the next record, whose steps vary, so that
# every figure changes at every refresh as the fleet's do
import json, sys
keys = ("reads", "writes", "sectors_read", "sectors_written")
units = []
for u in range(16):
    total, seq = dict.fromkeys(keys, 0), []
    for i in range(int(sys.argv[2])):
        for k, base in zip(keys, (8, 4, 64, 32)):
            total[k] += base + u + (i * 7 + u) % 5
        seq.append(dict(total, read_errors=0, write_errors=0, seek_errors=0))
    units.append({"unit": u, "model": "Zentro ZD%d" % u, "counters": {"sequence": seq}})
json.dump({"units": units}, open(sys.argv[1], "w"))
PY
start_one sim16 "sim:$work/sim16.json"
sim16=$pid
sleep 3  # past the first ticks
f0=$(cpu $fleet) l0=$(cpu $local) s0=$(cpu $sim16) w0=$(own $fleet) k0=$(wakeups $fleet) m0=$(own $sim16)
read -r _ r0 <<< "$(received $fleet)"
sleep "$seconds"
f1=$(cpu $fleet) l1=$(cpu $local) s1=$(cpu $sim16) w1=$(own $fleet) k1=$(wakeups $fleet) m1=$(own $sim16)
read -r conns r1 <<< "$(received $fleet)"
grep -h "Prometheus" "$work/fleet/cwd/vantrel.log" | head -3 || true
awk -v f=$((f1 - f0)) -v w=$((w1 - w0)) -v k=$((k1 - k0)) -v mw=$((m1 - m0)) -v r=$((r1 - r0)) -v c="$conns" -v l=$((l1 - l0)) -v m=$((s1 - s0)) -v s="$seconds" 'BEGIN {
    printf "fleet (16 disks):          %.1f ms CPU per minute\n", f / 1e6 * 60 / s
    printf "  its window thread:       %.1f ms CPU per minute\n", w / 1e6 * 60 / s
    printf "  its other threads:       %.1f ms CPU per minute\n", (f - w) / 1e6 * 60 / s
    printf "  its driver thread:       %.0f us CPU per refresh\n", (f - w) / 1e3 / s
    printf "  its wake-ups:            %.1f per refresh, all threads\n", k / s
    printf "  its answers:             %.0f bytes per refresh, headers included, over %d connection(s)\n", r / s, c
    printf "local disks:               %.1f ms CPU per minute\n", l / 1e6 * 60 / s
    printf "16 simulated disks:        %.1f ms CPU per minute\n", m / 1e6 * 60 / s
    printf "  its window thread:       %.1f ms CPU per minute\n", mw / 1e6 * 60 / s
    printf "ratio fleet/local:         %.2f\n", (l > 0 ? f / l : 0)
    printf "ratio fleet/16 simulated:  %.2f\n", (m > 0 ? f / m : 0) }'
