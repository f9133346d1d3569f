#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start to first paint of Halvaro and of a minimal Qt Widgets window, as a native client of a
# headless Wayland compositor beside the same on a private X server; medians of STARTS starts,
# taken in turns so that a busy moment of the machine falls on all alike.
# On X: desktop_probe (the pixels at the window's centre no longer the black of the bare screen).
# On Wayland: the compositor's event for the new window, which it sends when the window maps, that
# is when the client commits its first painted frame.
#   bench/desktop/wayland_first_paint.sh [BUILD_DIR] [STARTS]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
support=$here/../../tests/support
if [ "${1:-}" != --inside ]; then
    build=$(realpath "${1:-build/default}")
    # Both servers up for the whole run: the X server's display is handed through the compositor.
    exec "$support/on_x_server.sh" --black bash -c \
        'X_DISPLAY=$DISPLAY exec "$0" "$@"' "$support/on_wayland_server.sh" "$0" --inside "$build" "${2:-7}"
fi
build=$2 starts=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/app/world.bmp" "$work/"
# The same conditions for all: no sound server, no session bus (see tests/app/e2e_test.sh).
export PULSE_SERVER="unix:$work/no-sound-server" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"

on_x() {
    (cd "$work" && DISPLAY=$X_DISPLAY QT_QPA_PLATFORM=xcb \
        "$build/bench/desktop/desktop_probe" start "$work" "$1")
}
on_wayland() {
    swaymsg -t subscribe '["window"]' >"$work/event" &
    local watcher=$! program t0 t1
    sleep 0.3 # subscribed before the program starts
    t0=$(date +%s%N)
    (cd "$work" && exec "$1") &
    program=$!
    wait "$watcher"
    t1=$(date +%s%N)
    kill "$program"
    wait "$program" 2>/dev/null || true
    grep -q '"change": "new"' "$work/event" || { echo "no new window: $(cat "$work/event")" >&2; exit 1; }
    echo $(((t1 - t0) / 1000000))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

programs=("$build/app/halvaro" "$build/bench/desktop/minimal_window")
declare -A x w
for _ in $(seq "$starts"); do
    for p in "${programs[@]}"; do
        x[$p]+="$(on_x "$p") "
        w[$p]+="$(on_wayland "$p") "
    done
done
printf '%-32s %9s %9s\n' "start to first paint (ms), median" "X11" "Wayland"
for p in "${programs[@]}"; do
    printf '%-32s %9s %9s\n' "$(basename "$p")" "$(printf '%s\n' ${x[$p]} | median)" \
        "$(printf '%s\n' ${w[$p]} | median)"
done
echo "all starts, X11: ${x[${programs[0]}]}/ Wayland: ${w[${programs[0]}]}"
