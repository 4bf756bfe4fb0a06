#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what came out.
set -u
build=$1
for tool in desktop-file-validate appstreamcli man; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail=0
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }
share=$prefix/share
expect=(
    bin/vantrel bin/smartmon
    share/applications/vantrel.desktop
    share/metainfo/org.vantrel.vantrel.metainfo.xml
    share/icons/hicolor/scalable/apps/vantrel.svg
    share/man/man1/vantrel.1 share/man/man1/smartmon.1
)
for size in 16 32 48 64 128 256; do expect+=("share/icons/hicolor/${size}x${size}/apps/vantrel.png"); done
for f in "${expect[@]}"; do
    [ -s "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
desktop-file-validate "$share/applications/vantrel.desktop" || { echo "desktop-file-validate failed"; fail=1; }
appstreamcli validate --no-net "$share/metainfo/org.vantrel.vantrel.metainfo.xml" ||
    { echo "appstreamcli validate failed"; fail=1; }
for page in vantrel smartmon; do
    out=$(MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$out" ] || { echo "man $page: $out"; fail=1; }
    text=$(MANWIDTH=80 man -l "$share/man/man1/$page.1" 2>/dev/null)
    for section in NAME SYNOPSIS OPTIONS FILES ENVIRONMENT "EXIT STATUS"; do
        grep -q "^$section" <<<"$text" || { echo "man $page has no $section"; fail=1; }
    done
done
exit $fail
