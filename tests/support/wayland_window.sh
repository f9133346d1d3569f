#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints "x y width height app_id" of the native Wayland (xdg-shell) window of process PID, its
# place and size in the compositor's logical pixels, or nothing while it has none. Runs under
# on_wayland_server.sh.
#   wayland_window.sh PID
set -euo pipefail
swaymsg -t get_tree | jq -r --argjson pid "$1" \
    '.. | objects | select(.pid? == $pid and .shell? == "xdg_shell")
     | "\(.rect.x) \(.rect.y) \(.rect.width) \(.rect.height) \(.app_id)"'
