#!/usr/bin/env bash
# The set-up scripts as a newcomer meets them, with apt, dpkg and cmake
# replaced by fakes that record what they were asked: install-deps.sh waits
# for another apt's locks and says so; run.sh shows what it builds and
# every build error; the log the program writes at the clone's root is no
# change for git.
set -u
src=$1
work=$(mktemp -d)
holders=()
trap 'kill "${holders[@]}" 2>/dev/null; rm -rf "$work"' EXIT
fail=0
check() { # check WHAT FILE PATTERN: the file has a line matching the pattern
    grep -q -E -- "$3" "$2" || { echo "FAIL: $1"; echo "--- $2:"; cat "$2"; fail=1; }
}
fake=$work/fake
mkdir -p "$fake"
cat >"$fake/id" <<'X'
#!/bin/sh
echo 0
X
cat >"$fake/dpkg-query" <<'X'
#!/bin/sh
exit 1
X
# apt-get: the first update finds the lists' lock held by the process in
# $STATE/holder (when there is one), as while another apt updates.
cat >"$fake/apt-get" <<'X'
#!/bin/sh
echo "$*" >>"$STATE/apt-calls"
case " $* " in
*" update "*)
    if [ -s "$STATE/holder" ] && [ ! -e "$STATE/updated-once" ]; then
        : >"$STATE/updated-once"
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process $(cat "$STATE/holder") (apt-get)"
        echo "E: Unable to lock directory /var/lib/apt/lists/"
        exit 100
    fi
    [ -e "$STATE/offline" ] && { echo "E: Failed to fetch lists"; exit 100; }
    echo "Reading package lists..." ;;
esac
exit 0
X
chmod +x "$fake"/*

# install-deps.sh: another apt holds the lists' lock, then the network is down.
for case in locked offline; do
    export STATE=$work/$case
    mkdir -p "$STATE"
    holder=
    if [ $case = locked ]; then
        sleep 3600 >/dev/null 2>&1 &  # stands for the other apt, until the script says it waits for it
        holder=$!
        holders+=("$holder")
        echo $holder >"$STATE/holder"
    else
        : >"$STATE/offline"
    fi
    PATH=$fake:$PATH bash "$src/scripts/install-deps.sh" 2>&1 | while IFS= read -r line; do
        printf '%s\n' "$line" >>"$STATE/out"
        case "$line" in *"waiting for process $holder"*) [ -n "$holder" ] && kill "$holder" ;; esac
    done
    status=${PIPESTATUS[0]}
    if [ $case = locked ]; then
        [ "$status" -eq 0 ] || { echo "FAIL: install-deps.sh ended with $status while waiting for a lock"; fail=1; }
        check "says it waits for the lists' lock" "$STATE/out" "waiting for process $holder, which holds the package lists' lock"
        check "says it waits for the dpkg lock" "$STATE/out" "waiting up to [0-9]+ minutes for another apt that holds the dpkg lock"
        check "the install waits for the dpkg lock" "$STATE/apt-calls" "^-o DPkg::Lock::Timeout=[1-9][0-9]* install "
        [ "$(grep -c update "$STATE/apt-calls")" -eq 2 ] || { echo "FAIL: not two updates"; fail=1; }
        check "ends with everything present" "$STATE/out" "^install-deps: all packages present$"
    else
        [ "$status" -ne 0 ] || { echo "FAIL: install-deps.sh succeeded without the package lists"; fail=1; }
        grep -q "waiting for process" "$STATE/out" && { echo "FAIL: waited for no lock"; fail=1; }
        grep -q " install " "$STATE/apt-calls" && { echo "FAIL: installed without the package lists"; fail=1; }
    fi
    holder=
done

# run.sh: a build that makes something shows it, one that fails shows why
# and starts nothing; targets already up to date say nothing.
cat >"$fake/cmake" <<'X'
#!/bin/sh
case " $* " in
*" --build "*)
    echo "[  2%] Built target os2_base"
    echo "[ 40%] Building CXX object app/CMakeFiles/vantrel_core.dir/main.cpp.o"
    if [ -e "$STATE/broken" ]; then echo "main.cpp:1:1: error: expected declaration"; exit 2; fi
    echo "[ 98%] Linking CXX executable ../bin/vantrel" ;;
*) echo "-- Configuring done" ;;
esac
X
chmod +x "$fake/cmake"
for case in builds broken; do
    export STATE=$work/run-$case
    mkdir -p "$STATE/build/bin"
    [ $case = broken ] && : >"$STATE/broken"
    printf '#!/bin/sh\necho "vantrel ran with $*"\n' >"$STATE/build/bin/vantrel"
    chmod +x "$STATE/build/bin/vantrel"
    BUILD_DIR=$STATE/build PATH=$fake:$PATH bash "$src/scripts/run.sh" -defaults >"$STATE/out" 2>&1
    status=$?
    check "run.sh shows what it builds ($case)" "$STATE/out" "Building CXX object app/CMakeFiles/vantrel_core.dir/main.cpp.o"
    grep -q "Built target" "$STATE/out" && { echo "FAIL: run.sh lists targets up to date"; fail=1; }
    grep -q "Configuring done" "$STATE/out" && { echo "FAIL: run.sh shows the configure step's chatter"; fail=1; }
    if [ $case = builds ]; then
        [ "$status" -eq 0 ] || { echo "FAIL: run.sh ended with $status"; fail=1; }
        check "run.sh starts the program" "$STATE/out" "^vantrel ran with -defaults$"
    else
        [ "$status" -ne 0 ] || { echo "FAIL: run.sh succeeded with a broken build"; fail=1; }
        check "run.sh shows the build error" "$STATE/out" "error: expected declaration"
        grep -q "vantrel ran" "$STATE/out" && { echo "FAIL: run.sh started the program after a broken build"; fail=1; }
    fi
done

# The log a run from the clone's root writes is ignored by git.
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$src" check-ignore -q vantrel.log || { echo "FAIL: vantrel.log at the root is not ignored by git"; fail=1; }
fi
exit $fail
