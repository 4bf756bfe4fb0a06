#!/usr/bin/env bash
# The include check over a tree of a few headers: each case adds one file
# with one include and says whether the check must pass, or fail naming the
# line and the reason.
set -u
cmake=$1
check=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for h in os2/include/os2.h os2/pm/window.h os2/system/system.h vantrel.h temperature/smrun.h tests/ui/harness.h; do
    mkdir -p "$tree/$(dirname "$h")" && : >"$tree/$h"
done
fail=0
"$cmake" -DTREE="$tree" -P "$check" >/dev/null 2>&1 || { echo "FAIL: the bare tree does not pass"; fail=1; }
# file|include line|expected: ok, or a piece of the reason the check gives
while IFS='|' read -r file line want; do
    [ -z "$file" ] && continue
    mkdir -p "$tree/$(dirname "$file")"
    printf '%s\n' "$line" >"$tree/$file"
    out=$("$cmake" -DTREE="$tree" -P "$check" 2>&1)
    rc=$?
    if [ "$want" = ok ]; then
        [ $rc -eq 0 ] || { echo "FAIL: $file: $line: refused:"; echo "$out"; fail=1; }
    elif [ $rc -eq 0 ]; then
        echo "FAIL: $file: $line: let through"; fail=1
    elif ! grep -q -F -- "$file: $line: $want" <<<"$(tr -s ' \n' ' ' <<<"$out")"; then
        echo "FAIL: $file: $line: not refused for \"$want\":"; echo "$out"; fail=1
    fi
    rm -f "$tree/$file"
done <<'TABLE'
ui/a.cpp|#include "os2.h"|ok
ui/a.cpp|#include "vantrel.h"|ok
disk/a.cpp|#include "temperature/smrun.h"|ok
app/vantrel.cpp|#include "os2/system/system.h"|ok
os2/pm/a.cpp|#include "os2/pm/window.h"|ok
tests/ui/a.cpp|#include "tests/ui/harness.h"|ok
ui/a.cpp|#include <string.h>|ok
ui/a.cpp|#include "os2/pm/window.h"|the program sees the stand-in only through os2.h
ui/a.cpp|#include "window.h"|the program sees the stand-in only through os2.h
res/a.cpp|#include "../os2/pm/window.h"|the program sees the stand-in only through os2.h
temperature/a.h|#include <os2/pm/window.h>|the program sees the stand-in only through os2.h
app/main.cpp|#include "os2/system/system.h"|the program sees the stand-in only through os2.h
app/vantrel.cpp|#include "os2/pm/window.h"|the program sees the stand-in only through os2.h
os2/pm/a.cpp|#include "vantrel.h"|the stand-in sees nothing of the program
os2/pm/a.cpp|#include <vantrel.h>|the stand-in sees nothing of the program
os2/pm/a.cpp|#include "temperature/smrun.h"|the stand-in sees nothing of the program
os2/pm/a.cpp|#include "smrun.h"|the stand-in sees nothing of the program
os2/pm/a.cpp|#include "../../temperature/smrun.h"|the stand-in sees nothing of the program
os2/pm/a.cpp|#include "window.h"|name the header by its path from the top of the tree
tests/ui/a.cpp|#include "harness.h"|name the header by its path from the top of the tree
tests/ui/a.cpp|#include "../ui/harness.h"|name the header by its path from the top of the tree
bench/a.cpp|#include "nowhere/gone.h"|name the header by its path from the top of the tree
ui/a.cpp|#include "os2/include/os2.h"|the platform's header goes by its bare name
os2/pm/a.cpp|#include "../include/os2.h"|name the header by its path from the top of the tree
TABLE
exit $fail
