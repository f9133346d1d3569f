#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Slot-start lag of the real program over SLOTS slot starts (default 31): marker move and the
# identification heard on a private sound server's null sink, on a private X server. With RIGCTLD,
# beside a rigctld stand-in that misbehaves that way (silent, garbage, slow or flood), named to the
# window by HALVARO_RIGCTLD; without it, beside no rigctld. With more than one sound server named,
# they are measured one after the other in the same run.
#   bench/desktop/slot_lag.sh [BUILD_DIR] [SLOTS] [RIGCTLD] [--pulse] [--pipewire]  (default --pulse)
set -euo pipefail
here=$(dirname "$(realpath "$0")")
support="$here/../../tests/support"
build=$(realpath "${1:-build/default}")
slots=${2:-31}
shift $(($# < 2 ? $# : 2))
rigctld=""
servers=()
for arg; do
    case $arg in
    --*) servers+=("$arg") ;;
    *) rigctld=$arg ;;
    esac
done
[ ${#servers[@]} -gt 0 ] || servers=(--pulse)
work=$(mktemp -d)
stub=""
cleanup() {
    [ -n "$stub" ] && kill "$stub" 2>/dev/null
    "$support/sound_server.sh" stop "$work/sound" || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$build/app/world.bmp" "$work/"
if [ -n "$rigctld" ]; then
    "$build/bench/desktop/rig_stub" "$rigctld" >"$work/rigctld" &
    stub=$!
    for _ in $(seq 100); do [ -s "$work/rigctld" ] && break; sleep 0.1; done
    export HALVARO_RIGCTLD="$(head -n1 "$work/rigctld")"
    echo "beside a $rigctld rigctld at $HALVARO_RIGCTLD"
fi
for server in "${servers[@]}"; do
    echo "== sound server: ${server#--}"
    "$support/sound_server.sh" start "$work/sound" "$server"
    PULSE_SERVER="unix:$work/sound/native" PULSE_COOKIE="$work/sound/cookie" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" PULSE_SINK=recordsink \
        "$support/on_x_server.sh" "$build/bench/desktop/slot_lag" "$work" "$slots" recordsink.monitor
    "$support/sound_server.sh" stop "$work/sound"
done
