#!/usr/bin/env bash
# Installs everything Vantrel needs to build, run and test on Debian 12.
# Idempotent; run as root or through sudo.
#   --bench  also what the benchmarks compare and measure with: conky (the
#            peer bench/idle.sh runs beside Vantrel), sqlite3, valgrind, perf,
#            the damage extension's headers (bench/firstpaint.c)
set -euo pipefail

bench=0
for arg in "$@"; do
    case "$arg" in
    --bench) bench=1 ;;
    *) echo "install-deps: unknown option $arg (known: --bench)" >&2; exit 2 ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E "$0" "$@"
fi

packages=(
    build-essential cmake pkg-config git
    libx11-dev libxext-dev libxtst-dev libcairo2-dev libfontconfig-dev libfreetype-dev
    libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev
    # the static archives the executables take cairo and its libraries from
    libpixman-1-dev libpng-dev libexpat1-dev libbrotli-dev zlib1g-dev
    libxcb-shm0-dev libxcb-render0-dev libxrender-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-dejavu-core fonts-liberation2
    xvfb xdotool x11-apps imagemagick
    tmux libncurses-dev locales
    openbox wmctrl desktop-file-utils appstream
    # the kernel tests: Debian's kernel under QEMU with a busybox initramfs
    qemu-system-x86 linux-image-amd64 busybox-static libcap2-bin
    # the fleet test's servers; it starts its own on loopback addresses of
    # its own, so services the packages may start do not get in its way
    prometheus prometheus-node-exporter
)

if [ "$bench" -eq 1 ]; then
    packages+=(conky-std sqlite3 valgrind linux-perf libxdamage-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Another apt (a fresh machine's own updates) may hold the locks for a while:
# the install waits for the dpkg lock itself and says so; the lists' lock
# has no such wait, so the update waits for the process that holds it.
lock_wait=1800
apt_update() {
    local out status holder
    out=$(mktemp)
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        set +e
        LC_ALL=C apt-get update -q 2>&1 | tee "$out"  # the lock's message read in one language
        status=${PIPESTATUS[0]}
        set -e
        holder=$(sed -n 's/^E: Could not get lock .* held by process \([0-9][0-9]*\).*/\1/p' "$out" | head -n 1)
        if [ "$status" -eq 0 ] || [ -z "$holder" ]; then
            rm -f "$out"
            return "$status"
        fi
        echo "install-deps: waiting for process $holder, which holds the package lists' lock (up to $((lock_wait / 60)) minutes)"
        timeout "$lock_wait" tail --pid="$holder" -f /dev/null || true
    done
    rm -f "$out"
    return 1
}

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    echo "install-deps: installing ${missing[*]} (waiting up to $((lock_wait / 60)) minutes for another apt that holds the dpkg lock)"
    apt_update
    apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -q --no-install-recommends "${missing[@]}"
fi
echo "install-deps: all packages present"
