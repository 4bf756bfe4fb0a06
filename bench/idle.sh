#!/usr/bin/env bash
# What an idle Vantrel costs between its ticks, beside a peer: Vantrel at a
# 1-second refresh under Xvfb for a given time and, when conky is installed,
# conky showing one disk line at the same interval in the same Xvfb. For
# each it prints CPU time (user+sys, every thread), wake-ups per second
# (voluntary context switches of every thread, from /proc), peak RSS, and
# the ratio Vantrel/conky.
#
#   bench/idle.sh [--seconds N] [--runs N] [--build DIR] [--temp] [--tempcheck MIN] [--no-conky] [--tty]
#
#   --seconds N  how long each run is measured (default 60)
#   --runs N     runs, each with a fresh Xvfb and profile (default 3); the
#                summary gives the min and median of each figure
#   --build DIR  the build tree whose bin/vantrel runs (default build/)
#   --temp       temperature checking on, on four simulated disks, with the
#                temperature tool (DIR/bin/smartmon) on PATH; the tools are
#                child processes and are counted on their own line
#   --tempcheck MIN  the temperature interval in minutes (default 15, the
#                program's own default); 1 puts a round of reports in a
#                measure of a minute or more
#   --no-conky   Vantrel alone
#   --tty        the terminal back-end (OS2_PM=tty) in an 80x24 tmux of its
#                own instead of Xvfb (Vantrel alone: conky draws on X)
#
# Without --temp Vantrel reads this machine's disks. The profile for a
# 1-second refresh is written by the program itself (a first start that is
# closed with F3) and then changed with sqlite3. Needs Xvfb, xdotool and
# sqlite3; conky comes with scripts/install-deps.sh --bench.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
seconds=60 runs=3 build=$top/build temp=0 tempcheck=15 conky=1 tty=0
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --temp) temp=1; shift ;;
    --tempcheck) tempcheck=$2; shift 2 ;;
    --no-conky) conky=0; shift ;;
    --tty) tty=1; conky=0; shift ;;
    *) echo "idle.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
vantrel=$build/bin/vantrel
tools="Xvfb xdotool sqlite3"
[ $tty -eq 1 ] && tools="tmux sqlite3"
for tool in $tools; do
    command -v $tool >/dev/null || { echo "idle.sh: $tool is missing (scripts/install-deps.sh --bench)" >&2; exit 1; }
done
[ -x "$vantrel" ] || { echo "idle.sh: no $vantrel (build first)" >&2; exit 1; }
if [ $conky -eq 1 ] && ! command -v conky >/dev/null; then
    echo "idle.sh: conky is not installed (scripts/install-deps.sh --bench): Vantrel alone" >&2
    conky=0
fi

work=$(mktemp -d /tmp/vantrel-idle-XXXXXX)
xvfb=0
tmuxsock=$work/tmux.sock
cleanup() {
    # the server may be gone already: that must not end the clean-up early
    if [ $tty -eq 1 ]; then tmux -S "$tmuxsock" kill-server 2>/dev/null || true; fi
    for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# CPU nanoseconds (schedstat), voluntary switches, threads: sums over the
# live threads of pid; optionally over its children as well.
sample() {
    local pid=$1 cpu=0 vol=0 n=0 t
    for t in /proc/"$pid"/task/*; do
        [ -r "$t/schedstat" ] || continue
        read -r run _ < "$t/schedstat" || continue
        cpu=$((cpu + run))
        vol=$((vol + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null || echo 0)))
        n=$((n + 1))
    done
    echo "$cpu $vol $n"
}
children_sample() {
    local parent=$1 cpu=0 vol=0 n=0 c s
    for c in $(cat /proc/"$parent"/task/*/children 2>/dev/null); do
        s=$(sample "$c")
        set -- $s
        cpu=$((cpu + $1)); vol=$((vol + $2)); n=$((n + $3))
    done
    echo "$cpu $vol $n"
}
peak_rss() { awk '/^VmHWM/ {print $2}' /proc/"$1"/status; }

start_xvfb() {
    Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp > "$work/display" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
    export DISPLAY=:$(head -n1 "$work/display")
}

# The terminal back-end: Vantrel alone in a tmux pane (its pid is the
# pane's), keys by send-keys, the end waited for by its pid.
start_in_tmux() {  # args -> pid, once the table is on the pane
    tmux -S "$tmuxsock" -f /dev/null new-session -d -s idle -x 80 -y 24 \
        "exec env -u DISPLAY OS2_PM=tty $(printf '%q ' "$vantrel" "$@")" >/dev/null 2>&1
    for _ in $(seq 600); do
        tmux -S "$tmuxsock" capture-pane -p -t idle 2>/dev/null | grep -q Device && break
        sleep 0.05
    done
    tmux -S "$tmuxsock" display-message -p -t idle '#{pane_pid}'
}
end_in_tmux() {  # pid: F3, then wait for the process to end
    tmux -S "$tmuxsock" send-keys -t idle F3 2>/dev/null || true
    timeout 30 tail --pid="$1" -f /dev/null || true
    tmux -S "$tmuxsock" kill-server 2>/dev/null || true
}

window_of() {  # pid -> the first X window of that process, waiting for it
    timeout 30 xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n1
}

four_disks() {
    cat > "$1" <<'EOF'
{ "units": [
  { "unit": 0, "model": "Zentro ZD800A-01", "counters": { "per_second": { "reads": 40, "writes": 8, "sectors_read": 900, "sectors_written": 64 } },
    "smart": [ { "rc": 0, "value": 0 } ], "temperature": { "value": 38, "reallocated": 0 } },
  { "unit": 1, "model": "Calder CS-2000", "counters": { "per_second": { "reads": 3, "writes": 27, "sectors_read": 48, "sectors_written": 2210 } },
    "smart": [ { "rc": 0, "value": 0 } ], "temperature": { "value": 44, "reallocated": 2 } },
  { "unit": 2, "model": "Nortel NF512", "counters": { "per_second": { "reads": 120, "writes": 0, "sectors_read": 3900, "sectors_written": 0 } },
    "smart": [ { "rc": 0, "value": 0 } ], "temperature": { "value": 35, "reallocated": 0 } },
  { "unit": 3, "model": "Zentro ZD120B-02", "counters": { "per_second": { "reads": 1, "writes": 1, "sectors_read": 8, "sectors_written": 8 } },
    "smart": [ { "rc": 0, "value": 0 } ], "temperature": { "value": 51, "reallocated": 17 } } ] }
EOF
}

results=$work/results
: > "$results"
for run in $(seq "$runs"); do
    rundir=$work/run$run
    mkdir -p "$rundir/config" "$rundir/runtime" "$rundir/cwd" "$rundir/path"
    chmod 700 "$rundir/runtime"
    export XDG_CONFIG_HOME=$rundir/config XDG_RUNTIME_DIR=$rundir/runtime
    unset OS2_PM OS2_PM_DUMP OS2_IBMS506 OS2_PM_SCALE
    if [ $temp -eq 1 ]; then
        four_disks "$rundir/disks.json"
        export OS2_IBMS506=sim:$rundir/disks.json
        ln -s "$build/bin/smartmon" "$rundir/path/smartmon"
    fi
    export PATH=$rundir/path:$PATH
    [ $tty -eq 0 ] && start_xvfb
    cd "$rundir/cwd"

    # The program writes its profile; sqlite3 then sets a 1-second refresh
    # (and temperature checking for --temp) in it.
    if [ $tty -eq 1 ]; then
        end_in_tmux "$(start_in_tmux -defaults)"
    else
        "$vantrel" -defaults >/dev/null 2>&1 &
        pid=$!
        win=$(window_of $pid)
        xdotool key --window "$win" F3 2>/dev/null || true  # the window may be gone before the key is up
        wait $pid || true
    fi
    db=$XDG_CONFIG_HOME/os2/user.db
    opts=$(sqlite3 "$db" "SELECT hex(value) FROM profile WHERE app='Vantrel' AND key='Options'")
    optval=$(( 16#${opts:6:2}${opts:4:2}${opts:2:2}${opts:0:2} ))
    [ $temp -eq 1 ] && optval=$(( optval | 0x10 ))
    le() { printf "%02X%02X%02X%02X" $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) $(( ($1 >> 16) & 255 )) $(( ($1 >> 24) & 255 )); }
    sqlite3 "$db" "UPDATE profile SET value=X'$(le 1000)' WHERE app='Vantrel' AND key='Refresh';
                   UPDATE profile SET value=X'$(le $optval)' WHERE app='Vantrel' AND key='Options';
                   UPDATE profile SET value=X'$(le $tempcheck)' WHERE app='Vantrel' AND key='TempCheck';"

    if [ $tty -eq 1 ]; then
        vpid=$(start_in_tmux)
    else
        "$vantrel" >/dev/null 2>&1 &
        vpid=$!
        win=$(window_of $vpid)
    fi
    cpid=
    if [ $conky -eq 1 ]; then
        disk=$(for d in /sys/block/*; do n=${d##*/}; case $n in loop*|ram*|zram*|sr*|md*|dm-*) ;; *) echo "$n"; break ;; esac; done)
        cat > "$rundir/conky.conf" <<EOF
conky.config = { out_to_x = true, out_to_console = false, own_window = true, own_window_type = 'normal',
                 update_interval = 1, double_buffer = false, use_xft = true, font = 'DejaVu Sans Mono:size=8',
                 alignment = 'top_right', background = false }
conky.text = [[${disk:-sda} read \${diskio_read ${disk:-sda}} write \${diskio_write ${disk:-sda}}]]
EOF
        conky -c "$rundir/conky.conf" >/dev/null 2>&1 &
        cpid=$!
        window_of $cpid >/dev/null || true
    fi
    sleep 3  # both settle: the first ticks, the temperature tools' start
    v0=$(sample $vpid); [ -n "$cpid" ] && c0=$(sample $cpid)
    k0=$(children_sample $vpid)
    sleep "$seconds"
    v1=$(sample $vpid); [ -n "$cpid" ] && c1=$(sample $cpid)
    k1=$(children_sample $vpid)
    vrss=$(peak_rss $vpid); [ -n "$cpid" ] && crss=$(peak_rss $cpid)

    set -- $v0 $v1
    vcpu=$(( ($4 - $1) / 1000 )) vvol=$(( $5 - $2 )) vthreads="$3->$6"
    line="run $run vantrel cpu_us=$vcpu wakeups=$vvol threads=$vthreads rss_kib=$vrss"
    if [ $temp -eq 1 ]; then
        set -- $k0 $k1
        line="$line tools_cpu_us=$(( ($4 - $1) / 1000 )) tools_wakeups=$(( $5 - $2 )) tools_threads=$3->$6"
    fi
    if [ -n "$cpid" ]; then
        set -- $c0 $c1
        line="$line conky_cpu_us=$(( ($4 - $1) / 1000 )) conky_wakeups=$(( $5 - $2 )) conky_rss_kib=$crss"
        kill $cpid 2>/dev/null || true
        wait $cpid 2>/dev/null || true
    fi
    echo "$line" >> "$results"
    if [ $tty -eq 1 ]; then
        end_in_tmux $vpid
    else
        xdotool key --window "$win" F3 2>/dev/null || true  # the window may be gone before the key is up
        wait $vpid || true
        kill $xvfb 2>/dev/null || true
        wait $xvfb 2>/dev/null || true
    fi
    cd "$top"
done

awk -v secs="$seconds" -v runs="$runs" '
function get(line, key,   i, n, kv) { n = split(line, kv, " "); for (i = 1; i <= n; i++) if (index(kv[i], key "=") == 1) return substr(kv[i], length(key) + 2); return "" }
function sortn(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t } }
function report(name, arr, n, unit, scale,   m) { sortn(arr, n); m = (n % 2) ? arr[(n+1)/2] : (arr[n/2] + arr[n/2+1]) / 2
    printf "  %-28s min %10.2f  median %10.2f %s\n", name, arr[1] * scale, m * scale, unit }
{ print; n++
  vc[n] = get($0, "cpu_us") + 0; vw[n] = get($0, "wakeups") / secs; vr[n] = get($0, "rss_kib") + 0
  if ((c = get($0, "conky_cpu_us")) != "") { hasc = 1; cc[n] = c + 0; cw[n] = get($0, "conky_wakeups") / secs; cr[n] = get($0, "conky_rss_kib") + 0
      ratio[n] = cc[n] > 0 ? vc[n] / cc[n] : 0 }
  if ((t = get($0, "tools_cpu_us")) != "") { hast = 1; tc[n] = t + 0; tw[n] = get($0, "tools_wakeups") / secs }
}
END {
  printf "\n%d runs of %d s each (CPU per minute = user+sys of every thread, scaled to 60 s):\n", n, secs
  report("vantrel CPU per minute", vc, n, "ms", 60 / secs / 1000)
  report("vantrel wake-ups per second", vw, n, "/s", 1)
  report("vantrel peak RSS", vr, n, "KiB", 1)
  if (hast) { report("tools CPU per minute", tc, n, "ms", 60 / secs / 1000); report("tools wake-ups per second", tw, n, "/s", 1) }
  if (hasc) { report("conky CPU per minute", cc, n, "ms", 60 / secs / 1000); report("conky wake-ups per second", cw, n, "/s", 1)
              report("conky peak RSS", cr, n, "KiB", 1); report("CPU ratio vantrel/conky", ratio, n, "", 1) }
}' "$results"
