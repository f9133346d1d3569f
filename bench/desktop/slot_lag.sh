#!/usr/bin/env bash
# Slot-start lag of the real program over SLOTS slot starts (default 31): marker move and the
# identification heard on a private sound server's null sink, on a private X server. With RIGCTLD,
# beside a rigctld stand-in that misbehaves that way (silent, garbage, slow or flood), named to the
# window by HALVARO_RIGCTLD; without it, beside no rigctld.
#   bench/desktop/slot_lag.sh [BUILD_DIR] [SLOTS] [RIGCTLD]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build/default}")
work=$(mktemp -d)
xvfb=""
stub=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    [ -n "$stub" ] && kill "$stub" 2>/dev/null
    "$here/../../tests/sound/pulse_server.sh" stop "$work/pulse" || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$build/app/world.bmp" "$work/"
"$here/../../tests/sound/pulse_server.sh" start "$work/pulse"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ -n "${3:-}" ]; then
    "$build/bench/desktop/rig_stub" "$3" >"$work/rigctld" &
    stub=$!
    for _ in $(seq 100); do [ -s "$work/rigctld" ] && break; sleep 0.1; done
    export HALVARO_RIGCTLD="$(head -n1 "$work/rigctld")"
    echo "beside a $3 rigctld at $HALVARO_RIGCTLD"
fi
DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb PULSE_SERVER="unix:$work/pulse/native" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    PULSE_SINK=recordsink "$build/bench/desktop/slot_lag" "$work" "${2:-31}" recordsink.monitor
