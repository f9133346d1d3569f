#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a fresh prefix and checks the installed tree (installed_tree_check.sh).
#   install_test.sh BUILD_DIR E2E_TEST_SH E2E_CHECK SCREENSHOT.png
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
# Documents for the Debian package only stay out of a plain installation.
[ ! -e "$prefix/share/doc/halvaro/changelog.Debian.gz" ] || { echo "Debian change log installed"; exit 1; }
"$(dirname "$0")/installed_tree_check.sh" "" "$prefix" "$2" "$3" "$4"
