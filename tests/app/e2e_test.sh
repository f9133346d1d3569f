#!/usr/bin/env bash
# Starts a private X server, then the end-to-end check of the real program in a folder of its
# own holding the built world.bmp, or in WORKDIR when given.
# E2E_SCALE=2 runs it at a device pixel ratio of 2 on a screen twice the size.
#   e2e_test.sh HALVARO WORLD_BMP E2E_CHECK SCREENSHOT.png [WORKDIR]
set -euo pipefail
work=$(mktemp -d)
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cp "$2" "$work/world.bmp"
rundir=${5:-$work}
scale=${E2E_SCALE:-1}
Xvfb -displayfd 3 -screen 0 $((1024 * scale))x$((768 * scale))x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
# No sound server here: the program must run silently. No session bus either: without an address
# Qt's accessibility bridge would have libdbus launch one on the X display, which can stall start-up.
export PULSE_SERVER="unix:$work/no-such-socket" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
"$3" "$1" "$rundir" "$4" "$scale"
