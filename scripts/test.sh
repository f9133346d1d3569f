#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and runs every test: the whole suite in the default build, again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
# The map loader and the WAV reader are fuzzed for a minute each (clang's libFuzzer). Give preset names to run only those (e.g. scripts/test.sh default).
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("${@:-default}")
[ $# -gt 0 ] || presets=(default asan tsan fuzz)
scripts/setup.sh "${presets[@]}"
# A test that fails is run again, up to three times in all: recordings through a real sound server
# (PipeWire above all) lose a part now and then on a loaded machine; a real fault fails every time.
# Four at a time on two cores: most of the long tests wait for sound or a window in real time
# (each sound server is a lane of its own, tests/sound/CMakeLists.txt), and those that keep the
# processor busy take more than one place (PROCESSORS), the package build all of them.
for preset in "${presets[@]}"; do
    echo "== tests: $preset"
    ctest --preset "$preset" -j4 --repeat until-pass:3
done
