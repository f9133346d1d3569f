#!/bin/sh
# pulse_server.sh start DIR [--no-readers] | stop DIR
# A PulseAudio server private to DIR, for tests that play real sound: its own socket DIR/native,
# runtime dir and home, no D-Bus, no autospawned or user server involved, two null sinks
# ("nullsink", "recordsink"). A cold null sink renders up to 2 s ahead of time, so a reader is
# kept on each monitor from 2.5 s before the first test runs.
set -eu
command=$1
dir=$2

# A throwaway server may take seconds over a clean exit: a second's grace, then it is killed.
stop_pid() {
    [ -f "$1" ] || return 0
    pid=$(cat "$1")
    if kill "$pid" 2>/dev/null; then
        for _ in $(seq 10); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$1"
}

case $command in
start)
    "$0" stop "$dir" # whatever an interrupted run left behind
    mkdir -p "$dir/runtime" "$dir/home"
    chmod 700 "$dir/runtime"
    rm -f "$dir/native"
    export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" PULSE_SERVER="unix:$dir/native"
    export PULSE_COOKIE="$dir/cookie"
    unset DISPLAY DBUS_SESSION_BUS_ADDRESS
    # Root is usual in CI: the server warns that it is not meant for root and runs anyway.
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --high-priority=no --realtime=no --use-pid-file=no --log-target=stderr \
        --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
        --load="module-null-sink sink_name=nullsink" \
        --load="module-null-sink sink_name=recordsink" \
        </dev/null >"$dir/server.log" 2>&1 &
    echo $! >"$dir/server.pid"
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    if ! pactl info >/dev/null 2>&1; then
        echo "pulse_server.sh: the server did not come up" >&2
        cat "$dir/server.log" >&2
        "$0" stop "$dir"
        exit 1
    fi
    [ "${3:-}" = --no-readers ] && exit 0
    for sink in nullsink recordsink; do
        setsid parec -d "$sink.monitor" --latency-msec=20 </dev/null >/dev/null 2>&1 &
        echo $! >"$dir/reader-$sink.pid"
    done
    sleep 2.5
    ;;
stop)
    stop_pid "$dir/server.pid"
    for f in "$dir"/reader-*.pid; do stop_pid "$f"; done
    ;;
*)
    echo "usage: pulse_server.sh start DIR [--no-readers] | stop DIR" >&2
    exit 2
    ;;
esac
