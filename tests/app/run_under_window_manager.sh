#!/bin/sh
# Runs a test program on a virtual X display (Xvfb) with the openbox window manager, on Qt's xcb
# platform: what a user's desktop does to the program's windows (frames, title bars, close buttons).
# The X server picks a free display number itself (-displayfd), so runs side by side never share one.
set -eu
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xvfb=$!
wm=""
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# Ready once it has announced itself on the root window (at most 10 s).
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
QT_QPA_PLATFORM=xcb "$@"
