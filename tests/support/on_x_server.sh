#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a private X server (Xvfb, 24 bits per pixel, no window manager) and stops the
# server afterwards; the command's exit status is this script's.
#   on_x_server.sh [--size WIDTHxHEIGHT] [--black] COMMAND [ARGS...]
# --black: a black root window (Xvfb -br), against which a first paint shows.
# -noreset: without it the server resets whenever its last client disconnects, and a program
# connecting during the reset is dropped ("could not connect to display").
set -euo pipefail
size=1024x768
root=()
while true; do
    case "${1:-}" in
    --size) size=$2; shift 2 ;;
    --black) root=(-br); shift ;;
    *) break ;;
    esac
done
work=$(mktemp -d)
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
Xvfb -displayfd 3 -noreset "${root[@]}" -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "on_x_server.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
"$@"
