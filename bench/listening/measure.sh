#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What listening costs: the CPU of the real program listening to a null sink's monitor beside the
# same program not listening, both on one private X server and one private sound server, over the
# same SECONDS; and how long after each slot's end its result reached the window (p50, p95, max).
# White noise plays into the sink throughout, so that every slot is measured in full. With --hop
# the listening program also hops a receiver (rigctld's dummy rig) one band up at each slot. Noise
# alone never tells the audio's delay, so listening searches it (+-5 s) throughout; with
# --delay=S it is set (S seconds, searched +-1 s), as once found.
#   bench/listening/measure.sh [BUILD_DIR] [SECONDS] [--pulse | --pipewire] [--hop] [--delay=S]
#   (default 120, --pulse, no hopping, the delay searched)
set -euo pipefail
here=$(dirname "$(realpath "$0")")
support="$here/../../tests/support"
if [ -z "${MEASURE_ON_PRIVATE_X:-}" ]; then
    MEASURE_ON_PRIVATE_X=1 exec "$support/on_x_server.sh" "$0" "$@"
fi
build=$(realpath "${1:-build/default}")
seconds=${2:-120}
server=--pulse
hop=
delay=
for option in "${@:3}"; do
    case $option in
    --pulse | --pipewire) server=$option ;;
    --hop) hop=--hop ;;
    --delay=*) delay=${option#--delay=} ;;
    *) echo "measure.sh: unknown option $option" >&2; exit 2 ;;
    esac
done
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$support/sound_server.sh" stop "$work/sound" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/sound" "$work/off" "$work/on"
"$support/sound_server.sh" start "$work/sound" "$server" --no-readers >/dev/null
export PULSE_SERVER="unix:$work/sound/native" PULSE_COOKIE="$work/sound/cookie"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" HALVARO_RIGCTLD=127.0.0.1:1
export PULSE_SINK=recordsink # the clips; the receiver's audio is on nullsink
# The receiver's audio: white noise well below full scale.
pacat --playback --device=nullsink --raw --format=s16le --rate=12000 --channels=1 \
    --volume=2000 </dev/urandom &
pids+=($!)
rig=127.0.0.1:1
if [ "$hop" = --hop ]; then
    port=$((20000 + RANDOM % 20000))
    rigctld -m 1 -T 127.0.0.1 -t "$port" &
    pids+=($!)
    rig=127.0.0.1:$port
fi
if [ -n "$hop" ] || [ -n "$delay" ]; then
    mkdir -p "$work/on/config/halvaro"
    {
        echo '[listening]'
        [ -n "$hop" ] && echo 'hop=station'
        [ -n "$delay" ] && echo "delay=$delay"
    } >"$work/on/config/halvaro/halvaro.conf"
fi
for mode in off on; do
    cp "$build/app/world.bmp" "$work/$mode/"
    args=()
    [ "$mode" = on ] && args=(--listen nullsink.monitor --pitch 700)
    (cd "$work/$mode" && XDG_DATA_HOME="$work/$mode/data" XDG_CONFIG_HOME="$work/$mode/config" \
        HALVARO_RIGCTLD=$([ "$mode" = on ] && echo "$rig" || echo 127.0.0.1:1) \
        QT_LOGGING_RULES="halvaro.listen.debug=true" exec "$build/app/halvaro" "${args[@]}" \
        2>"$work/$mode/stderr") &
    pids+=($!)
    eval "pid_$mode=$!"
done
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
sleep 15 # start-up and the first slot
off0=$(cpu_ticks "$pid_off"); on0=$(cpu_ticks "$pid_on"); t0=$(date +%s.%N)
sleep "$seconds"
off1=$(cpu_ticks "$pid_off"); on1=$(cpu_ticks "$pid_on"); t1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
percent() { awk -v a="$1" -v b="$2" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "%.2f", 100 * (b - a) / hz / (t1 - t0) }'; }
off=$(percent "$off0" "$off1")
on=$(percent "$on0" "$on1")
latencies=$(sed -n 's/.* measured \(-\?[0-9]*\) ms after its end.*/\1/p' "$work/on/stderr" | sort -n)
count=$(printf '%s\n' "$latencies" | grep -c . || true)
pick() { printf '%s\n' "$latencies" | awk -v q="$1" '{a[NR]=$1} END {if (NR) {i=int(q*NR+0.999); if (i<1) i=1; print a[i]} else print "-"}'; }
echo "server ${server#--}, ${seconds} s, $(nproc) cores${hop:+, hopping}, delay ${delay:-searched}${delay:+ s set}"
printf 'CPU of one core (%%): not listening %s, listening %s, added %s (goal < 0.5)\n' \
    "$off" "$on" "$(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.2f", a - b }')"
printf 'slot result after the slot end (ms), %s slots: p50 %s, p95 %s, max %s (goal < 1000)\n' \
    "$count" "$(pick 0.5)" "$(pick 0.95)" "$(pick 1)"
rows=$(cat "$work/on/data/halvaro/"heard-*.tsv 2>/dev/null | grep -vc '^utc' || true)
bands=$(cat "$work/on/data/halvaro/"heard-*.tsv 2>/dev/null | grep -v '^utc' | cut -f2 | sort -u |
    tr '\n' ' ' || true)
echo "rows logged: $rows (bands: $bands)"
