#!/usr/bin/env bash
# Builds Vantrel if needed and starts it on this machine's disks, on the X display (in the
# terminal when there is no DISPLAY, or with OS2_PM=tty).
# Arguments go to vantrel ("-defaults", "-logdiscovery").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target vantrel smartmon >/dev/null
# the temperature tool is looked up on PATH; vantrel.log goes to the current directory
export PATH="$build/bin:$PATH"
exec "$build/bin/vantrel" "$@"
