#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks an installed tree: every file in its place, the desktop entry and the AppStream file
# valid, and the program started under a private X server from its desktop entry (its Exec, in its
# Path), then as from a terminal: in a folder without a map, finding the installed one through the
# data folders ($XDG_DATA_DIRS, which names the tree's share folder, as /usr/share by default). ROOT is where the tree was unpacked ("" when installed in place); the entry names the
# folders as they are after installation, under PREFIX.
#   installed_tree_check.sh ROOT PREFIX E2E_TEST_SH E2E_CHECK SCREENSHOT.png
set -euo pipefail
root=$1 prefix=$2
entry="$root$prefix/share/applications/org.halvaro.Halvaro.desktop"
for f in "$entry" "$root$prefix/share/metainfo/org.halvaro.Halvaro.metainfo.xml" \
         "$root$prefix/share/icons/hicolor/scalable/apps/org.halvaro.Halvaro.svg" \
         "$root$prefix/share/halvaro/world.bmp" "$root$prefix/bin/halvaro" \
         "$root$prefix/share/doc/halvaro/copyright" "$root$prefix/share/man/man1/halvaro.1.gz"; do
    [ -f "$f" ] || { echo "not installed: $f"; exit 1; }
done
desktop-file-validate "$entry"
appstreamcli validate --no-net --pedantic "$root$prefix/share/metainfo/org.halvaro.Halvaro.metainfo.xml"
exec_=$(sed -n 's/^Exec=//p' "$entry")
path=$(sed -n 's/^Path=//p' "$entry")
[ "$exec_" = "$prefix/bin/halvaro" ] || { echo "Exec=$exec_"; exit 1; }
[ "$path" = "$prefix/share/halvaro" ] || { echo "Path=$path"; exit 1; }
"$3" "$root$exec_" "$root$path/world.bmp" "$4" "$5" "$root$path"
elsewhere=$(mktemp -d)
trap 'rm -rf "$elsewhere"' EXIT
mkdir "$elsewhere/run" "$elsewhere/home"
XDG_DATA_HOME="$elsewhere/home" XDG_DATA_DIRS="$root$prefix/share" \
    "$3" "$root$exec_" "$root$path/world.bmp" "$4" "${5%.png}_terminal.png" "$elsewhere/run"
