#!/usr/bin/env bash
# Shows that a -DBUILD_TESTING=OFF build needs neither GoogleTest nor Google
# Benchmark: in a private mount namespace (root) their headers, CMake
# packages, libraries and pkg-config files are hidden, a probe checks that
# CMake cannot find them, and a fresh clone of the given repository (default:
# this one) is configured, built and installed into a scratch prefix.
set -euo pipefail
repo=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if [ -z "${VANTREL_HIDDEN:-}" ]; then
    [ "$(id -u)" -eq 0 ] || exec sudo -E "$0" "$@"
    VANTREL_HIDDEN=1 exec unshare -m --propagation private "$0" "$repo"
fi
empty=$(mktemp -d)
for d in /usr/include/gtest /usr/include/gmock /usr/include/benchmark /usr/src/googletest \
         /usr/lib/*/cmake/GTest /usr/lib/*/cmake/benchmark /usr/lib/cmake/GTest; do
    [ -d "$d" ] && mount --bind "$empty" "$d"
done
for f in /usr/lib/*/libgtest* /usr/lib/*/libgmock* /usr/lib/*/libbenchmark* \
         /usr/lib/*/pkgconfig/gtest* /usr/lib/*/pkgconfig/gmock* /usr/lib/*/pkgconfig/benchmark*; do
    [ -e "$f" ] && mount --bind /dev/null "$f"
done
work=$(mktemp -d)
mkdir "$work/probe"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(probe CXX)\nfind_package(GTest)\nfind_package(benchmark QUIET)\nif(GTest_FOUND OR benchmark_FOUND)\n  message(FATAL_ERROR "the test libraries are still visible")\nendif()\n' \
    >"$work/probe/CMakeLists.txt"
cmake -S "$work/probe" -B "$work/probe/build" >/dev/null
echo "GoogleTest and Google Benchmark are out of CMake's sight"
git clone -q "$repo" "$work/src"
cmake -S "$work/src" -B "$work/build" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
cmake --install "$work/build" >/dev/null
echo "built and installed without them:"
(cd "$work/prefix" && find . -type f | sort)
rm -rf "$work"
