#!/usr/bin/env bash
# What the manual pages, the metainfo and the README tell a user, against
# what the program does: the SMART row (every disk's entry) turns red, the
# keys that open the menu, temperature checking off by default, status 0
# after the "no hard disks" box, smartmon's unit as the driver's index, and
# what happens to temperatures without the right to ask the disks.
set -u
src=$1
command -v man >/dev/null || { echo "man is not installed"; exit 77; }
fail=0
page() { MANWIDTH=200 man -l "$1" 2>/dev/null | sed 's/‐/-/g' | tr -s ' \n' ' '; }
vantrel=$(page "$src/res/vantrel.1")
smartmon=$(page "$src/tools/smartmon/smartmon.1")
metainfo=$(tr -s ' \n' ' ' <"$src/res/vantrel.metainfo.xml")
readme=$(tr -s ' \n' ' ' <"$src/README.md")
# name|text|pattern that must be there (extended regex; an empty one: none)|pattern that must not
while IFS='|' read -r name text want unwanted; do
    [ -z "$name" ] && continue
    body=${!text}
    if [ -n "$want" ] && ! grep -q -E -- "$want" <<<"$body"; then echo "FAIL: $name: no match for: $want"; fail=1; fi
    if [ -n "$unwanted" ] && grep -q -E -- "$unwanted" <<<"$body"; then echo "FAIL: $name: still says: $unwanted"; fail=1; fi
done <<'TABLE'
vantrel(1): the SMART row turns red|vantrel|turns the SMART row red: the whole row, every disk's entry|turns its row red
vantrel(1): the menu keys|vantrel|Shift\+F10 and the Menu key open the same menu|
vantrel(1): temperature checking off by default|vantrel|Temperature checking is off by default|
vantrel(1): status 0 after the no-disk box|vantrel|0 The window was closed, and the temperature tool was found; or no hard disk was found|
smartmon(1): the unit is the driver's index|smartmon|the driver's unit index, 0 to 15|\(the disk's column in Vantrel\)
metainfo: the SMART row turns red|metainfo|turns the SMART row red|turns its row red
README: the SMART row turns red|readme|turns the whole SMART row red, every disk's entry|turns the row red
README: temperatures without rights|readme|a box says that temperature monitoring has been turned off and the Temp. row goes|temperatures `N/A`
TABLE
exit $fail
