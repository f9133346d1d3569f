#!/usr/bin/env bash
# Start-up time to first paint, resident memory and idle CPU of Halvaro beside a minimal Qt 6
# Widgets window and beside that window blinking a dot (the floor for any blinking display),
# measured the same way in one run on a private X server.
#   bench/desktop/measure.sh [BUILD_DIR] [IDLE_SECONDS] [STARTS]
set -euo pipefail
build=$(realpath "${1:-build/default}")
idle=${2:-60}
starts=${3:-7}
work=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
cp "$build/app/world.bmp" "$work/"
Xvfb -displayfd 3 -br -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
# The same conditions for all: no sound server, no session bus (see tests/app/e2e_test.sh).
export PULSE_SERVER="unix:$work/no-sound-server" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
probe=$build/bench/desktop/desktop_probe

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
programs=("$build/app/halvaro" "$build/bench/desktop/minimal_window" "$build/bench/desktop/blink_window")
# Starts taken in turns, so that a busy moment of the machine falls on all three alike.
declare -A times
for _ in $(seq "$starts"); do
    for p in "${programs[@]}"; do times[$p]+="$("$probe" "$p" "$work" 0 | cut -d' ' -f1) "; done
done
measure() { # program -> "start_ms rss_kib cpu_percent"
    local start; start=$(printf '%s\n' ${times[$1]} | median)
    read -r _ rss cpu < <("$probe" "$1" "$work" "$idle")
    echo "$start $rss $cpu"
}
read -r h_start h_rss h_cpu < <(measure "${programs[0]}")
read -r m_start m_rss m_cpu < <(measure "${programs[1]}")
read -r b_start b_rss b_cpu < <(measure "${programs[2]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
row() { printf '%-26s %9s %9s %6s %9s %6s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4" "$(ratio "$2" "$4")"; }
printf '%-26s %9s %9s %6s %9s %6s\n' "" "Halvaro" "minimal" "ratio" "blinking" "ratio"
row "start to first paint (ms)" "$h_start" "$m_start" "$b_start"
row "resident memory (KiB)" "$h_rss" "$m_rss" "$b_rss"
row "idle CPU over ${idle} s (%)" "$h_cpu" "$m_cpu" "$b_cpu"
