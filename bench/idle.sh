#!/usr/bin/env bash
# What an idle Vantrel costs between its ticks, beside a peer and beside the
# floor: Vantrel at a 1-second refresh under Xvfb for a given time and, in
# the same Xvfb and the same minute, conky showing one disk line at the same
# interval and bench/floor.c, the least a refresh can cost (one wake a
# second, the stat files read, the area a refresh changes put by the path
# Vantrel puts it by). For each it prints CPU time (user+sys, every thread),
# wake-ups per second (voluntary context switches of every thread, from
# /proc), peak RSS, Vantrel's ratios to the floor and to conky (and the floor's to conky), and the time
# from start to the first painted window of Vantrel and of conky
# (bench/firstpaint.c). Each run measures two phases: this machine's disks
# (one here), then sixteen simulated disks whose figures all change at every
# refresh (bench/sixteen-disks.sh), with a floor of sixteen disks and, beside
# the one-line conky, a second conky showing sixteen disk lines: the peer
# doing what Vantrel does there.
#
#   bench/idle.sh [--seconds N] [--runs N] [--build DIR] [--temp] [--tempcheck MIN] [--no-conky] [--tty]
#                 [--disks LIST] [--shm on|off]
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
#                own instead of Xvfb (Vantrel alone: conky and the floor draw on X)
#   --disks LIST the phases of a run (default "1 16"): 1 is this machine's
#                disks, 16 the sixteen changing disks; --temp has one phase
#                of its four disks
#   --shm on|off OS2_PM_SHM for Vantrel and the floor's path alike (default on)
#
# The profile for a 1-second refresh is written by the program itself (a
# first start that is closed with F3) and then changed with sqlite3. Needs
# Xvfb, xdotool, sqlite3 and cc with the X11, Xext and Xdamage headers;
# conky comes with scripts/install-deps.sh --bench.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
seconds=60 runs=3 build=$top/build temp=0 tempcheck=15 conky=1 tty=0 phases="1 16" shm=on
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --temp) temp=1; shift ;;
    --tempcheck) tempcheck=$2; shift 2 ;;
    --no-conky) conky=0; shift ;;
    --tty) tty=1; conky=0; shift ;;
    --disks) phases=$2; shift 2 ;;
    --shm) shm=$2; shift 2 ;;
    *) echo "idle.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
vantrel=$build/bin/vantrel
tools="Xvfb xdotool sqlite3 cc"
[ $tty -eq 1 ] && tools="tmux sqlite3"
for tool in $tools; do
    command -v $tool >/dev/null || { echo "idle.sh: $tool is missing (scripts/install-deps.sh --bench)" >&2; exit 1; }
done
[ -x "$vantrel" ] || { echo "idle.sh: no $vantrel (build first)" >&2; exit 1; }
if [ $conky -eq 1 ] && ! command -v conky >/dev/null; then
    echo "idle.sh: conky is not installed (scripts/install-deps.sh --bench): Vantrel alone" >&2
    conky=0
fi

[ $temp -eq 1 ] && phases=4
[ $tty -eq 1 ] && phases=1
export OS2_PM_SHM=$shm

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
    Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset > "$work/display" 2>/dev/null &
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

# F3 to the window; the key is let go again, for the window may be gone
# before its release and a key left down repeats into the next window.
end_in_x() {
    xdotool key --window "$1" F3 2>/dev/null || true
    xdotool keyup F3 2>/dev/null || true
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

if [ $tty -eq 0 ]; then
    cc -O2 -o "$work/floor" "$top/bench/floor.c" -lX11 -lXext
    cc -O2 -o "$work/firstpaint" "$top/bench/firstpaint.c" -lX11 -lXdamage
fi
disk=$(for d in /sys/block/*; do n=${d##*/}; case $n in loop*|ram*|zram*|sr*|md*|dm-*) ;; *) echo "$n"; break ;; esac; done)
disk=${disk:-sda}
"$top/bench/sixteen-disks.sh" $((seconds + 60)) > "$work/sixteen.json"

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
        end_in_x "$win"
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

    cpid= cpaint=
    if [ $conky -eq 1 ]; then
        cat > "$rundir/conky.conf" <<EOF
conky.config = { out_to_x = true, out_to_console = false, own_window = true, own_window_type = 'normal',
                 update_interval = 1, double_buffer = false, use_xft = true, font = 'DejaVu Sans Mono:size=8',
                 alignment = 'top_right', background = false }
conky.text = [[$disk read \${diskio_read $disk} write \${diskio_write $disk}]]
EOF
        # the same conky showing as many disk lines as Vantrel shows disks
        # in the sixteen-disk phase: the peer doing the same work
        {
            sed '/^conky.text/,$d' "$rundir/conky.conf"
            printf 'conky.text = [['
            for _ in $(seq 16); do printf '%s read ${diskio_read %s} write ${diskio_write %s}\n' $disk $disk $disk; done
            printf ']]\n'
        } > "$rundir/conky16.conf"
    fi
    for phase in $phases; do
        case $phase in
        16) export OS2_IBMS506=sim:$work/sixteen.json; fdisks=16 ;;
        4) fdisks=4 ;;
        *) unset OS2_IBMS506; fdisks=1 ;;
        esac
        vpaint=
        if [ $tty -eq 1 ]; then
            vpid=$(start_in_tmux)
        else
            set -- $("$work/firstpaint" "$vantrel")
            vpid=$1 vpaint=$2
            win=$(window_of $vpid)
            # conky's first paint once a run, after Vantrel's first
            if [ $conky -eq 1 ] && [ -z "$cpid" ]; then
                set -- $("$work/firstpaint" conky -c "$rundir/conky.conf")
                cpid=$1 cpaint=$2
            fi
            c16pid=
            if [ $conky -eq 1 ] && [ "$phase" = 16 ]; then
                conky -c "$rundir/conky16.conf" >/dev/null 2>&1 &
                c16pid=$!
            fi
            "$work/floor" --disks $fdisks --stat /sys/block/$disk/stat --shm "$shm" >/dev/null 2>&1 &
            fpid=$!
        fi
        sleep 3  # all settle: the first ticks, the temperature tools' start
        v0=$(sample $vpid); [ -n "$cpid" ] && c0=$(sample $cpid); [ $tty -eq 0 ] && f0=$(sample $fpid)
        [ -n "$c16pid" ] && s0=$(sample $c16pid)
        k0=$(children_sample $vpid)
        sleep "$seconds"
        v1=$(sample $vpid); [ -n "$cpid" ] && c1=$(sample $cpid); [ $tty -eq 0 ] && f1=$(sample $fpid)
        [ -n "$c16pid" ] && s1=$(sample $c16pid)
        k1=$(children_sample $vpid)
        vrss=$(peak_rss $vpid); [ -n "$cpid" ] && crss=$(peak_rss $cpid)

        set -- $v0 $v1
        vcpu=$(( ($4 - $1) / 1000 )) vvol=$(( $5 - $2 )) vthreads="$3->$6"
        line="run $run disks=$phase vantrel cpu_us=$vcpu wakeups=$vvol threads=$vthreads rss_kib=$vrss"
        [ -n "$vpaint" ] && line="$line first_paint_ms=$vpaint"
        if [ $temp -eq 1 ]; then
            set -- $k0 $k1
            line="$line tools_cpu_us=$(( ($4 - $1) / 1000 )) tools_wakeups=$(( $5 - $2 )) tools_threads=$3->$6"
        fi
        if [ $tty -eq 0 ]; then
            set -- $f0 $f1
            line="$line floor_cpu_us=$(( ($4 - $1) / 1000 )) floor_wakeups=$(( $5 - $2 ))"
            kill $fpid 2>/dev/null || true
            wait $fpid 2>/dev/null || true
        fi
        if [ -n "$cpid" ]; then
            set -- $c0 $c1
            line="$line conky_cpu_us=$(( ($4 - $1) / 1000 )) conky_wakeups=$(( $5 - $2 )) conky_rss_kib=$crss"
            [ -n "$cpaint" ] && line="$line conky_first_paint_ms=$cpaint"
        fi
        if [ -n "$c16pid" ]; then
            set -- $s0 $s1
            line="$line conky16_cpu_us=$(( ($4 - $1) / 1000 ))"
            kill $c16pid 2>/dev/null || true
            wait $c16pid 2>/dev/null || true
        fi
        echo "$line" >> "$results"
        if [ $tty -eq 1 ]; then
            end_in_tmux $vpid
        else
            end_in_x "$win"
            timeout 30 tail --pid=$vpid -f /dev/null || true  # firstpaint started it: not our child
        fi
    done
    if [ -n "$cpid" ]; then
        kill $cpid 2>/dev/null || true
        timeout 30 tail --pid=$cpid -f /dev/null || true
    fi
    if [ $tty -eq 0 ]; then
        kill $xvfb 2>/dev/null || true
        wait $xvfb 2>/dev/null || true
    fi
    cd "$top"
done

awk -v secs="$seconds" '
function get(line, key,   i, n, kv) { n = split(line, kv, " "); for (i = 1; i <= n; i++) if (index(kv[i], key "=") == 1) return substr(kv[i], length(key) + 2); return "" }
function sortn(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t } }
# the figure key of every line of phase p: min, median and max
function report(p, name, key, unit, scale,   i, n, a, m) {
  n = 0
  for (i = 1; i <= lines; i++) if (ph[i] == p && (key, i) in fig) a[++n] = fig[key, i]
  if (n == 0) return
  sortn(a, n); m = (n % 2) ? a[(n+1)/2] : (a[n/2] + a[n/2+1]) / 2
  printf "  %-34s min %10.2f  median %10.2f  max %10.2f %s\n", name, a[1] * scale, m * scale, a[n] * scale, unit }
function keep(key, v) { if (v != "") fig[key, lines] = v + 0 }
{ print; lines++
  p = get($0, "disks"); ph[lines] = p; if (!(p in seen)) { seen[p] = 1; order[++phases] = p }
  v = get($0, "cpu_us"); f = get($0, "floor_cpu_us"); c = get($0, "conky_cpu_us")
  keep("v", v); keep("vw", get($0, "wakeups") / secs); keep("vr", get($0, "rss_kib"))
  keep("vp", get($0, "first_paint_ms")); keep("cp", get($0, "conky_first_paint_ms"))
  if (f != "") { keep("f", f); keep("fw", get($0, "floor_wakeups") / secs); if (f > 0) keep("vf", v / f) }
  if (c != "") { keep("c", c); keep("cw", get($0, "conky_wakeups") / secs); keep("cr", get($0, "conky_rss_kib")); if (c > 0) { keep("vc", v / c); if (f != "") keep("fc", f / c) } }
  s = get($0, "conky16_cpu_us"); if (s != "" && s > 0) { keep("s", s); keep("vs", v / s); if (f != "") keep("fs", f / s) }
  vpt = get($0, "first_paint_ms"); cpt = get($0, "conky_first_paint_ms")
  if (vpt != "" && cpt != "" && cpt > 0 && vpt >= 0) keep("pc", vpt / cpt)
  t = get($0, "tools_cpu_us"); if (t != "") { keep("t", t); keep("tw", get($0, "tools_wakeups") / secs) }
}
END {
  for (k = 1; k <= phases; k++) {
    p = order[k]
    printf "\n%s disk%s, %d s a run (CPU per minute = user+sys of every thread, scaled to 60 s; a refresh a second):\n", p, p == 1 ? "" : "s", secs
    report(p, "vantrel CPU per minute", "v", "ms", 60 / secs / 1000)
    report(p, "vantrel wake-ups per refresh", "vw", "", 1)
    report(p, "vantrel peak RSS", "vr", "KiB", 1)
    report(p, "floor CPU per minute", "f", "ms", 60 / secs / 1000)
    report(p, "floor wake-ups per second", "fw", "/s", 1)
    report(p, "CPU ratio vantrel/floor", "vf", "", 1)
    report(p, "tools CPU per minute", "t", "ms", 60 / secs / 1000)
    report(p, "tools wake-ups per second", "tw", "/s", 1)
    report(p, "conky CPU per minute", "c", "ms", 60 / secs / 1000)
    report(p, "conky wake-ups per second", "cw", "/s", 1)
    report(p, "conky peak RSS", "cr", "KiB", 1)
    report(p, "CPU ratio vantrel/conky", "vc", "", 1)
    report(p, "CPU ratio floor/conky", "fc", "", 1)
    report(p, "conky, 16 disk lines, CPU per min", "s", "ms", 60 / secs / 1000)
    report(p, "CPU ratio vantrel/conky 16 lines", "vs", "", 1)
    report(p, "CPU ratio floor/conky 16 lines", "fs", "", 1)
    report(p, "vantrel first paint", "vp", "ms", 1)
    report(p, "conky first paint", "cp", "ms", 1)
    report(p, "first paint ratio vantrel/conky", "pc", "", 1)
  }
}' "$results"
