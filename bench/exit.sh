#!/usr/bin/env bash
# How quickly Vantrel is gone after F3: the time from the X server taking
# the key to the end of the process, under Xvfb, over several runs (min,
# median, max).
#
#   bench/exit.sh [--runs N] [--build DIR] [--temp]
#
#   --runs N     starts and F3s (default 10)
#   --build DIR  the build tree whose bin/vantrel runs (default build/)
#   --temp       temperature checking on, on four simulated disks, with the
#                temperature tool on PATH: the exit then includes the stop
#                of the tools
#
# A small helper (compiled here with cc and Xlib) sends the key, waits until
# the server has it, then waits on a pidfd for the process's end, so the
# figure holds no tool's start-up. Without --temp Vantrel reads this
# machine's disks.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
runs=10 build=$top/build temp=0
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --temp) temp=1; shift ;;
    *) echo "exit.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
vantrel=$build/bin/vantrel
for tool in Xvfb xdotool sqlite3 cc; do
    command -v $tool >/dev/null || { echo "exit.sh: $tool is missing (scripts/install-deps.sh --bench)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vantrel-exit-XXXXXX)
cleanup() {
    for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# f3 WINDOW PID: sends F3 to the window and prints the milliseconds from the
# server's receipt of it to the process's end.
cat > "$work/f3.c" <<'SOURCE'
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (!d || argc < 3) return 2;
    Window w = strtoul(argv[1], NULL, 0);
    int pidfd = (int)syscall(SYS_pidfd_open, atoi(argv[2]), 0);
    if (pidfd < 0) return 2;
    XKeyEvent k = {0};
    k.type = KeyPress;
    k.display = d;
    k.window = w;
    k.root = DefaultRootWindow(d);
    k.time = CurrentTime;
    k.same_screen = True;
    k.keycode = XKeysymToKeycode(d, XK_F3);
    XSendEvent(d, w, True, KeyPressMask, (XEvent*)&k);
    XSync(d, False); /* the server has the key */
    double t0 = now();
    struct pollfd p = {pidfd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) {
        printf("timeout\n");
        return 1;
    }
    printf("%.1f\n", now() - t0);
    return 0;
}
SOURCE
cc -O2 -o "$work/f3" "$work/f3.c" -lX11

Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp > "$work/display" 2>/dev/null &
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
mkdir -p "$work/config" "$work/runtime" "$work/cwd" "$work/path"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
unset OS2_PM OS2_PM_DUMP OS2_IBMS506 OS2_PM_SCALE
cd "$work/cwd"
window_of() { timeout 30 xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n1; }

if [ $temp -eq 1 ]; then
    cat > "$work/disks.json" <<'JSON'
{ "units": [
  { "unit": 0, "model": "Zentro ZD800A-01", "temperature": { "value": 38, "reallocated": 0 } },
  { "unit": 1, "model": "Calder CS-2000", "temperature": { "value": 44, "reallocated": 2 } },
  { "unit": 2, "model": "Nortel NF512", "temperature": { "value": 35, "reallocated": 0 } },
  { "unit": 3, "model": "Zentro ZD120B-02", "temperature": { "value": 51, "reallocated": 17 } } ] }
JSON
    export OS2_IBMS506=sim:$work/disks.json
    ln -s "$build/bin/smartmon" "$work/path/smartmon"
    export PATH=$work/path:$PATH
    # a first start writes the profile; temperature checking goes on in it
    "$vantrel" -defaults >/dev/null 2>&1 &
    pid=$!
    xdotool key --window "$(window_of $pid)" F3 2>/dev/null || true
    # the program ends on the press: a release sent to its window fails and
    # leaves F3 held in the server, which then repeats it into the next start
    xdotool keyup F3 2>/dev/null || true
    wait $pid || true
    db=$XDG_CONFIG_HOME/os2/user.db
    opts=$(sqlite3 "$db" "SELECT hex(value) FROM profile WHERE app='Vantrel' AND key='Options'")
    v=$(( 16#${opts:6:2}${opts:4:2}${opts:2:2}${opts:0:2} | 0x10 ))
    sqlite3 "$db" "UPDATE profile SET value=X'$(printf "%02X%02X%02X%02X" $((v & 255)) $(((v >> 8) & 255)) \
        $(((v >> 16) & 255)) $(((v >> 24) & 255)))' WHERE app='Vantrel' AND key='Options'"
fi

times=()
for run in $(seq "$runs"); do
    : > vantrel.log
    "$vantrel" >/dev/null 2>&1 &
    pid=$!
    win=$(window_of $pid)
    if [ $temp -eq 1 ]; then
        # every tool has started
        for _ in $(seq 400); do [ "$(grep -c 'Smartmon' vantrel.log)" -ge 1 ] && [ "$(pgrep -c -P $pid || true)" -ge 4 ] && break; sleep 0.05; done
    fi
    sleep 1
    times+=("$("$work/f3" "$win" $pid)")
    wait $pid 2>/dev/null || true
done
printf '%s\n' "${times[@]}" | sort -g | awk '
{ a[NR] = $1 } END {
  m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2
  printf "exit after F3 (the X server has the key -> the process is gone), %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", NR, a[1], m, a[NR] }'
