#!/usr/bin/env bash
# Installs the build into a fresh prefix, validates the desktop entry and the AppStream file, and
# starts the program from its desktop entry (its Exec, in its Path) under a private X server.
#   install_test.sh BUILD_DIR E2E_TEST_SH E2E_CHECK SCREENSHOT.png
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/org.halvaro.Halvaro.desktop"
for f in "$entry" "$prefix/share/metainfo/org.halvaro.Halvaro.metainfo.xml" \
         "$prefix/share/icons/hicolor/scalable/apps/org.halvaro.Halvaro.svg" \
         "$prefix/share/halvaro/world.bmp" "$prefix/bin/halvaro"; do
    [ -f "$f" ] || { echo "not installed: $f"; exit 1; }
done
desktop-file-validate "$entry"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/org.halvaro.Halvaro.metainfo.xml"
exec_=$(sed -n 's/^Exec=//p' "$entry")
path=$(sed -n 's/^Path=//p' "$entry")
[ "$path" = "$prefix/share/halvaro" ] || { echo "Path=$path"; exit 1; }
"$2" "$exec_" "$path/world.bmp" "$3" "$4" "$path"
