#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up and builds (scripts/setup.sh), then makes the Debian package
# halvaro_<version>-<revision>_amd64.deb in this folder and runs lintian on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
rm -rf build/default/package
cpack --config build/default/CPackConfig.cmake -B build/default/package
rm -f halvaro_*_amd64.deb # an older version's
cp build/default/package/halvaro_*_amd64.deb .
lintian --pedantic halvaro_*_amd64.deb
ls halvaro_*_amd64.deb
