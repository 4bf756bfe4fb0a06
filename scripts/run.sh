#!/usr/bin/env bash
# Builds Vantrel if needed and starts it on this machine's disks, on the X display (in the
# terminal when there is no DISPLAY, or with OS2_PM=tty).
# Arguments go to vantrel ("-defaults", "-logdiscovery").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
[ -x "$build/bin/vantrel" ] || echo "run.sh: building Vantrel in $build (the first time takes a minute or so)" >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# what is being built, and every error; not the targets that were up to date
cmake --build "$build" -j"$(nproc)" --target vantrel smartmon 2>&1 |
    { grep -v -E '^\[ *[0-9]+%\] Built target |^Consolidate compiler generated|^Scanning dependencies of target' || true; } >&2
# the temperature tool is looked up on PATH; vantrel.log goes to the current directory
export PATH="$build/bin:$PATH"
exec "$build/bin/vantrel" "$@"
