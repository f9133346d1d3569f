#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# sound_server.sh start DIR [--pulse | --pipewire] [--no-readers] | stop DIR
# A sound server private to DIR, for tests and benchmarks that play real sound. Clients reach it
# with PULSE_SERVER=unix:DIR/native and PULSE_COOKIE=DIR/cookie; it has two null sinks,
# "nullsink" and "recordsink", and nothing of the desktop's, the user's or D-Bus is involved.
#   --pulse     PulseAudio (the default)
#   --pipewire  PipeWire with wireplumber and pipewire-pulse. Without a sound card nothing drives
#               the graph: a dummy driver node does, else the null sinks stay suspended and their
#               monitors record nothing.
# DIR/server.pid is the process answering on DIR/native. Each sink is checked to be heard on its
# monitor before the start counts as done. A cold PulseAudio null sink renders up to 2 s ahead of
# time, so a reader is kept on each monitor from 2.5 s or more before the start returns (unless
# --no-readers). On PulseAudio the readers ask for 5 ms: it starts a new stream at once by
# rendering again what the sink had already rendered ahead, and a recording of the monitor loses
# that much of the stream's beginning (with 20 ms, the first 12-18 ms of a tone now and then).
# On PipeWire they ask for 20 ms (see below).
set -eu
usage() {
    echo "usage: sound_server.sh start DIR [--pulse | --pipewire] [--no-readers] | stop DIR" >&2
    exit 2
}
[ $# -ge 2 ] || usage
command=$1
dir=$2
shift 2
kind=pulse
readers=yes
for option; do
    case $option in
    --pulse) kind=pulse ;;
    --pipewire) kind=pipewire ;;
    --no-readers) readers=no ;;
    *) usage ;;
    esac
done

# A throwaway server may take seconds over a clean exit: a second's grace, then it is killed.
stop_pid() {
    [ -f "$1" ] || return 0
    pid=$(cat "$1")
    kill -CONT "$pid" 2>/dev/null || true # a server a test has stopped
    if kill "$pid" 2>/dev/null; then
        for _ in $(seq 10); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$1"
}

fail() {
    echo "sound_server.sh: $1" >&2
    for log in "$dir"/*.log; do
        [ -f "$log" ] && { echo "== $log" >&2; tail -n 20 "$log" >&2; }
    done
    "$0" stop "$dir"
    exit 1
}

# Runs "$@" in the background in a session of its own, its pid in DIR/NAME.pid, output in
# DIR/NAME.log.
spawn() {
    name=$1
    shift
    setsid "$@" </dev/null >"$dir/$name.log" 2>&1 &
    echo $! >"$dir/$name.pid"
}

wait_for() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

sinks_up() { [ "$(pactl list short sinks | grep -c -e nullsink -e recordsink)" = 2 ]; }

# Half a second of noise into the sink must come back from its monitor as sound.
heard_on() {
    timeout 10 parec -d "$1.monitor" --format=s16le --rate=8000 --channels=1 --latency-msec=20 \
        >"$dir/check-$1.raw" 2>/dev/null &
    reader=$!
    sleep 0.3
    played=yes
    head -c 4000 /dev/urandom |
        timeout 10 pacat --raw -d "$1" --format=u8 --rate=8000 --channels=1 || played=no
    sleep 0.3
    kill "$reader" 2>/dev/null || true
    wait "$reader" || true
    loud=$(od -An -v -td2 -w2 "$dir/check-$1.raw" |
        awk '$1 > 3000 || $1 < -3000 { n++ } END { print n + 0 }')
    rm -f "$dir/check-$1.raw"
    [ $played = yes ] && [ "$loud" -gt 400 ]
}

start_pulse() {
    # Root is usual in CI: the server warns that it is not meant for root and runs anyway.
    spawn server pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --high-priority=no --realtime=no --use-pid-file=no --log-target=stderr \
        --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
        --load="module-null-sink sink_name=nullsink" \
        --load="module-null-sink sink_name=recordsink"
}

# The graph as a desktop has it, less the sound card: the dummy driver paces it in real time, and
# its data thread gets real-time priority as on a desktop (without it, a busy machine makes it
# drop whole quanta, where the PulseAudio server, rendering further ahead, keeps up).
pipewire_conf() {
    cat <<CONF
context.properties = { core.daemon = true  core.name = pipewire-0  link.max-buffers = 16 }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert  support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-rt  args = { nice.level = -11 }  flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver  node.name = Dummy-Driver
               node.group = pipewire.dummy  priority.driver = 20000 } }
]
CONF
}

pipewire_pulse_conf() {
    cat <<CONF
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert  support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-rt  args = { nice.level = -11 }  flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse  args = { server.address = [ "unix:$dir/native" ] } }
]
pulse.cmd = [
    { cmd = "load-module" args = "module-null-sink sink_name=nullsink" }
    { cmd = "load-module" args = "module-null-sink sink_name=recordsink" }
]
CONF
}

# wireplumber links the streams to the sinks. Without a session bus it must leave out what needs
# one: device reservation, the portal, Bluetooth (and there are no devices to watch).
wireplumber_conf() {
    mkdir -p "$dir/config/wireplumber/main.lua.d"
    grep -v 'bluetooth.lua' /usr/share/wireplumber/wireplumber.conf \
        >"$dir/config/wireplumber/wireplumber.conf"
    cat >"$dir/config/wireplumber/main.lua.d/60-headless.lua" <<CONF
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
CONF
}

start_pipewire() {
    mkdir -p "$dir/config/pipewire"
    pipewire_conf >"$dir/config/pipewire/pipewire.conf"
    pipewire_pulse_conf >"$dir/config/pipewire/pipewire-pulse.conf"
    wireplumber_conf
    export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/home/state"
    unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR WIREPLUMBER_CONFIG_DIR
    spawn pipewire pipewire
    wait_for test -S "$dir/runtime/pipewire-0" || fail "pipewire did not come up"
    spawn wireplumber wireplumber
    spawn server pipewire-pulse
}

case $command in
start)
    "$0" stop "$dir" # whatever an interrupted run left behind
    mkdir -p "$dir/runtime" "$dir/home"
    chmod 700 "$dir/runtime"
    rm -f "$dir/native"
    export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" PULSE_SERVER="unix:$dir/native"
    export PULSE_COOKIE="$dir/cookie"
    unset DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SINK
    "start_$kind"
    wait_for pactl info || fail "the $kind server did not come up"
    wait_for sinks_up || fail "the $kind server has no null sinks"
    # PipeWire runs its whole graph at the smallest period any client asks for: 5 ms there makes
    # the graph drop whole periods of a recording now and then, so its readers ask for 20 ms.
    reader_latency_ms=5
    [ "$kind" = pulse ] || reader_latency_ms=20
    if [ $readers = yes ]; then
        for sink in nullsink recordsink; do
            spawn "reader-$sink" parec -d "$sink.monitor" --latency-msec="$reader_latency_ms"
        done
    fi
    heard_on nullsink &
    check=$!
    heard_on recordsink || fail "a sound played to recordsink was not heard on its monitor ($kind)"
    wait $check || fail "a sound played to nullsink was not heard on its monitor ($kind)"
    [ $readers = no ] || sleep 2
    ;;
stop)
    for f in "$dir/server.pid" "$dir/wireplumber.pid" "$dir/pipewire.pid" "$dir"/reader-*.pid; do
        stop_pid "$f"
    done
    ;;
*)
    usage
    ;;
esac
