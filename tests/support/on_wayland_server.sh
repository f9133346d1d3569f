#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command under a private headless Wayland compositor (sway: software rendering, no input
# device, no XWayland, every window floating and undecorated, so a window keeps the size it asks
# for and is centred) and stops it afterwards; the command's exit status is this script's.
#   on_wayland_server.sh [--size WIDTHxHEIGHT] [--scale SCALE] COMMAND [ARGS...]
# --size is the output's size in pixels, --scale its scale (fractional allowed). The compositor
# refuses to run as root: then it runs as "nobody" in a runtime folder of its own, and the command,
# as root, reaches its sockets by path. The command gets what a Wayland session gives its programs,
# WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland (no DISPLAY, no QT_QPA_PLATFORM: Qt picks its
# platform as on a desktop), SWAYSOCK, and for tests/app/e2e_check E2E_GRAB, E2E_WINDOW and, when
# VIRTUAL_POINTER names the virtual_pointer tool, E2E_RIGHT_CLICK.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
size=1024x768
scale=1
while [ $# -gt 0 ]; do
    case $1 in
    --size) size=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    *) break ;;
    esac
done
work=$(mktemp -d)
sway_pid=""
cleanup() {
    [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
chmod 711 "$work"
mkdir -m 700 "$work/run" "$work/client-run"
as=()
if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$work/run"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
cat >"$work/config" <<CONFIG
xwayland disable
output HEADLESS-1 mode $size scale $scale bg #000000 solid_color
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
CONFIG
chmod 644 "$work/config"
"${as[@]}" env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$work/run" WLR_BACKENDS=headless \
    WLR_HEADLESS_OUTPUTS=1 WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway --config "$work/config" >"$work/sway.log" 2>&1 &
sway_pid=$!
export SWAYSOCK="" WAYLAND_DISPLAY=""
for _ in $(seq 100); do
    SWAYSOCK=$(find "$work/run" -name 'sway-ipc.*.sock' -print -quit 2>/dev/null)
    WAYLAND_DISPLAY=$(find "$work/run" -name 'wayland-*' ! -name '*.lock' -print -quit 2>/dev/null)
    [ -n "$SWAYSOCK" ] && [ -n "$WAYLAND_DISPLAY" ] && swaymsg -t get_outputs >/dev/null 2>&1 && break
    sleep 0.1
done
swaymsg -t get_outputs >/dev/null 2>&1 ||
    { echo "on_wayland_server.sh: sway did not start" >&2; cat "$work/sway.log" >&2; exit 1; }
unset DISPLAY QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$work/client-run" XDG_SESSION_TYPE=wayland
export E2E_GRAB="grim -" E2E_WINDOW="$here/wayland_window.sh"
if [ -n "${VIRTUAL_POINTER:-}" ]; then
    logical=$(swaymsg -t get_outputs | jq -r '.[0].rect | "\(.width) \(.height)"')
    export E2E_RIGHT_CLICK="$VIRTUAL_POINTER $logical right 2000"
fi
# In the background, so that a timeout's signal stops command and compositor at once.
"$@" &
command_pid=$!
trap 'kill "$command_pid" 2>/dev/null; exit 143' TERM INT
wait "$command_pid"
