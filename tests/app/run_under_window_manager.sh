#!/bin/sh
# Runs a test program on a virtual X display (Xvfb) with the openbox window manager, on Qt's xcb
# platform: what a user's desktop does to the program's windows (frames, title bars, close buttons).
set -eu
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    # Ready once it has announced itself on the root window (at most 10 s).
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.1
    done
    QT_QPA_PLATFORM=xcb "$@"
    rc=$?
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
    exit "$rc"' run_under_window_manager "$@"
