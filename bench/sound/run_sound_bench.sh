#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# run_sound_bench.sh BUILD_DIR [--pulse | --pipewire]
# Runs sound_bench against a private null-sink server (PulseAudio unless told), then with no
# server at all.
set -eu
build=$1
server=${2:---pulse}
here=$(cd "$(dirname "$0")" && pwd)
script="$here/../../tests/support/sound_server.sh"
dir=$(mktemp -d /tmp/halvaro-bench-XXXXXX)
trap '"$script" stop "$dir"; rm -rf "$dir"' EXIT
"$script" start "$dir" "$server"
PULSE_SERVER="unix:$dir/native" PULSE_COOKIE="$dir/cookie" "$build/bench/sound/sound_bench"
PULSE_SERVER="unix:$dir/absent/native" PULSE_COOKIE="$dir/cookie" \
    "$build/bench/sound/sound_bench" --no-server
