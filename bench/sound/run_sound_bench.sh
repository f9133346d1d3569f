#!/bin/sh
# run_sound_bench.sh BUILD_DIR
# Runs sound_bench against a private null-sink server, then with no server at all.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
server="$here/../../tests/sound/pulse_server.sh"
dir=$(mktemp -d /tmp/halvaro-bench-XXXXXX)
trap '"$server" stop "$dir"; rm -rf "$dir"' EXIT
"$server" start "$dir"
PULSE_SERVER="unix:$dir/native" PULSE_COOKIE="$dir/cookie" "$build/bench/sound/sound_bench"
PULSE_SERVER="unix:$dir/absent/native" PULSE_COOKIE="$dir/cookie" \
    "$build/bench/sound/sound_bench" --no-server
