#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the end-to-end check of the real program on a private display server, in a folder of its
# own holding the built world.bmp, or in WORKDIR when given: an X server, or with E2E_SERVER=wayland
# a headless Wayland compositor.
# E2E_SCALE=2 runs it at a device pixel ratio of 2 on a screen twice the size; under the compositor
# the scale is the output's and may be fractional (1.5).
#   e2e_test.sh HALVARO WORLD_BMP E2E_CHECK SCREENSHOT.png [WORKDIR]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$2" "$work/world.bmp"
rundir=${5:-$work}
scale=${E2E_SCALE:-1}
size=$(awk -v s="$scale" 'BEGIN { printf "%dx%d", 1024 * s, 768 * s }')
# No sound server here: the program must run silently. No session bus either: without an address
# Qt's accessibility bridge would have libdbus launch one on the X display, which can stall start-up.
export PULSE_SERVER="unix:$work/no-such-socket" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
if [ "${E2E_SERVER:-x}" = wayland ]; then
    server=("$here/../support/on_wayland_server.sh" --size "$size" --scale "$scale")
else
    server=("$here/../support/on_x_server.sh" --size "$size")
fi
"${server[@]}" "$3" "$1" "$rundir" "$4" "$scale"
