#!/usr/bin/env bash
# Smoke test of the drawing on a real X server: the gallery under Xvfb; a
# click sent with xdotool on its Cancel push button ends it with DID_CANCEL.
set -u
gallery=$1
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || exit 77
# Xvfb picks a free display itself and writes its number when it is ready.
numfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
xvfb=$!
gp=
out=$(mktemp)
trap 'kill $xvfb 2>/dev/null; [ -n "$gp" ] && kill $gp 2>/dev/null; rm -f "$out" "$numfile"' EXIT
for _ in $(seq 600); do grep -q '[0-9]' "$numfile" 2>/dev/null && break; sleep 0.1; done
n=$(tr -dc 0-9 <"$numfile")
[ -n "$n" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$n
ready=
for _ in $(seq 600); do xdotool getdisplaygeometry >/dev/null 2>&1 && { ready=1; break; }; sleep 0.1; done
[ -n "$ready" ] || { echo "Xvfb on $DISPLAY does not answer"; exit 1; }
OS2_PM=x11 "$gallery" >"$out" 2>&1 &
gp=$!
for _ in $(seq 300); do xdotool search --onlyvisible --name '^Gallery$' >/dev/null 2>&1 && break; sleep 0.1; done
# The dialog's lower-left corner is at 90, 120 (60, 60 dialog units); Cancel
# is 135, 12 pixels into it and 60 x 28: its centre is 255, 146 in PM's
# coordinates, y 768 - 146 from the top for X. On a loaded machine the first
# click can come before the dialog takes input, so click until it ends.
for _ in $(seq 20); do
    xdotool mousemove 255 622 click 1
    for _ in $(seq 10); do kill -0 $gp 2>/dev/null || break 2; sleep 0.1; done
done
if kill -0 $gp 2>/dev/null; then
    echo "the gallery did not end after the click"
    exit 1
fi
wait $gp
rc=$?
gp=
grep -q "dismissed with 2" "$out" || { cat "$out"; exit 1; }
exit $rc
