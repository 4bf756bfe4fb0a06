#!/usr/bin/env bash
# Installs everything Vantrel needs to build, run and test on Debian 12.
# Idempotent; run as root or through sudo.
#   --bench  also what the benchmarks compare and measure with: conky (the
#            peer bench/idle.sh runs beside Vantrel), sqlite3, valgrind, perf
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
    libx11-dev libcairo2-dev libfontconfig-dev libfreetype-dev
    libsqlite3-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-dejavu-core fonts-liberation2
    xvfb xdotool x11-apps imagemagick
    tmux
    openbox wmctrl desktop-file-utils appstream
    qemu-system-x86 linux-image-amd64 busybox-static libcap2-bin
)

if [ "$bench" -eq 1 ]; then
    packages+=(conky-std sqlite3 valgrind linux-perf)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "install-deps: all packages present"
