#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up time to first paint, resident memory and idle CPU of Halvaro beside a minimal Qt 6
# Widgets window and beside that window blinking a dot (the floor for any blinking display), all
# three on one private X server and started the same way.
# Starts are taken in turns, each program alone on the screen, so that a busy moment of the
# machine falls on all three alike; memory and idle CPU are read with the three running side by
# side, idle over the same IDLE_SECONDS.
#   bench/desktop/measure.sh [BUILD_DIR] [IDLE_SECONDS] [STARTS]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
if [ -z "${MEASURE_ON_PRIVATE_X:-}" ]; then
    MEASURE_ON_PRIVATE_X=1 exec "$here/../../tests/support/on_x_server.sh" --black "$0" "$@"
fi
build=$(realpath "${1:-build/default}")
idle=${2:-60}
starts=${3:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/app/world.bmp" "$work/"
mkdir -m 700 "$work/runtime"
# The same conditions for all: no sound server, no session bus (see tests/app/e2e_test.sh).
export PULSE_SERVER="unix:$work/no-sound-server" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export XDG_RUNTIME_DIR="$work/runtime"
probe=$build/bench/desktop/desktop_probe
programs=("$build/app/halvaro" "$build/bench/desktop/minimal_window" "$build/bench/desktop/blink_window")

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A times
for _ in $(seq "$starts"); do
    for p in "${programs[@]}"; do times[$p]+="$("$probe" start "$work" "$p") "; done
done
start_of() { printf '%s\n' ${times[$1]} | median; }
h_start=$(start_of "${programs[0]}")
m_start=$(start_of "${programs[1]}")
b_start=$(start_of "${programs[2]}")
{ read -r h_rss h_cpu; read -r m_rss m_cpu; read -r b_rss b_cpu; } < <("$probe" idle "$idle" "$work" "${programs[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
row() { printf '%-26s %9s %9s %6s %9s %6s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4" "$(ratio "$2" "$4")"; }
printf '%-26s %9s %9s %6s %9s %6s\n' "" "Halvaro" "minimal" "ratio" "blinking" "ratio"
row "start to first paint (ms)" "$h_start" "$m_start" "$b_start"
row "resident memory (KiB)" "$h_rss" "$m_rss" "$b_rss"
row "idle CPU over ${idle} s (%)" "$h_cpu" "$m_cpu" "$b_cpu"
