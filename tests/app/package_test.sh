#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the program from SOURCE_DIR as a packager does, in a fresh build folder outside the source
# tree, makes the Debian package from that build, runs lintian on it (no errors allowed), checks
# its name, contents and relations, then unpacks it and checks the unpacked tree as
# installed_tree_check.sh does: the program started from the package's desktop entry, map and
# marker on screen.
#   package_test.sh SOURCE_DIR VERSION E2E_TEST_SH E2E_CHECK SCREENSHOT.png
set -euo pipefail
source=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

echo "== built in $work/build"
case "$work/" in "$(realpath "$source")"/*) fail "the build folder is inside the source tree" ;; esac
# The shipped build: optimised, with debug information, warnings as errors; no tests, no
# benchmarks. Niced: the tests that run beside it keep their timing.
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVARO_WERROR=ON \
    -DBUILD_TESTING=OFF -DHALVARO_BENCHMARKS=OFF >"$work/build.log" 2>&1 &&
    nice -n 10 cmake --build "$work/build" >>"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log"; fail "the build outside the source tree failed"; }
build=$work/build

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/out/halvaro_${version}-1_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"

echo "== lintian"
lintian --fail-on error --pedantic "$deb" || fail "lintian reports errors"

echo "== contents"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
for f in /usr/bin/halvaro /usr/share/halvaro/world.bmp \
         /usr/share/applications/org.halvaro.Halvaro.desktop \
         /usr/share/metainfo/org.halvaro.Halvaro.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/org.halvaro.Halvaro.svg \
         /usr/share/man/man1/halvaro.1.gz \
         /usr/share/doc/halvaro/copyright /usr/share/doc/halvaro/changelog.Debian.gz; do
    grep -qx "$f" "$work/files" || fail "missing $f"
done
outside=$(grep -v '^/usr/' "$work/files" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
dpkg-deb -x "$deb" "$work/root"
# (No pipe here ends early: under pipefail a writer cut off by a closed pipe fails the test.)
[ "$(sed -n 1p "$work/root/usr/share/doc/halvaro/copyright")" = \
  'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
    fail "copyright file not machine-readable"
[[ "$(zcat "$work/root/usr/share/doc/halvaro/changelog.Debian.gz" | sed -n 1p)" == \
   "halvaro (${version}-1) "* ]] || fail "change log not for ${version}-1"
grep -q "<release version=\"${version}\"" "$work/root/usr/share/metainfo/org.halvaro.Halvaro.metainfo.xml" ||
    fail "AppStream release is not ${version}"

echo "== relations"
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
[ "$(dpkg-deb -f "$deb" Version)" = "${version}-1" ] || fail "version $(dpkg-deb -f "$deb" Version)"
has() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*//; s/ //g' | grep -x -- "$2" >/dev/null; }
# Every library the program links names the package that holds it.
for lib in $(objdump -p "$work/root/usr/bin/halvaro" | awk '/NEEDED/ {print $2}'); do
    file=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ && !found {print $NF; found = 1}')
    [ -n "$file" ] || fail "$lib not found on this machine"
    pkg=""
    for f in "$file" "$(realpath "$file")" "${file#/usr}" "/usr$file"; do
        pkg=$(dpkg -S "$f" 2>/dev/null | awk -F: '!/^diversion/ && !n++ {print $1}') && break
    done
    [ -n "$pkg" ] || fail "no package holds $file"
    has "$depends" "$pkg" || fail "$lib is in $pkg, which Depends does not name"
done
# Qt's platform plugins are loaded at run time, out of sight of the linker.
has "$depends" qt6-qpa-plugins || fail "Depends lacks qt6-qpa-plugins"
has "$recommends" qt6-wayland || fail "Recommends lacks qt6-wayland"

echo "== started from the unpacked package"
"$(dirname "$0")/installed_tree_check.sh" "$work/root" /usr "$3" "$4" "$5"
