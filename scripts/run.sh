#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and starts Halvaro. It opens world.bmp in its working directory, so it starts
# beside the map that the build made.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
cd build/default/app
exec ./halvaro
