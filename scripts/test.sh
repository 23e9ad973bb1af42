#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (unit, integration and GUI tests under Xvfb), then the
# address+undefined sanitizer build and the thread sanitizer build of the toolkit-free parts, then the Windows
# cross build of the platform layer under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/npm-deps.sh
# This is CI's run (.ci/run): the differential URL run fails here, not skips, when its tooling is missing.
export CI=true

jobs=$(nproc)
export QTWEBENGINE_DISABLE_SANDBOX=1  # root has no user namespaces for the engine's sandbox here

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs" --timeout 300 -LE gui
# Each GUI test runs a display server, a bus and a web engine: fewer at once keeps them from starving each other.
gui_jobs=$((jobs >= 6 ? 3 : 1))
ctest --preset default -j "$gui_jobs" --timeout 300 -L gui -LE fault
# Fault injection on the real shell; the long ones spread themselves over the cores and run alone.
ctest --preset default -j "$gui_jobs" --timeout 300 -L fault

# The Debian package of the tree above: lintian, installed on this machine, run with the tray peer, purged.
deb=$(bash scripts/package.sh default)
mkdir -p build/default/tests/package
timeout 300 tests/gui/xvfb_session.sh /usr/bin/python3 tests/package/test_package.py "$deb" \
  build/default/demo-agent/zelbarion-agent.exe build/default/tests/package

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs" --timeout 300

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs" --timeout 300

# Fuzz targets (clang, libFuzzer): each runs from its seeds for a bounded number of executions; the long runs are
# scripts/fuzz.sh.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$((jobs >= 4 ? 4 : jobs))" -L fuzz

# The Windows platform layer, cross-built with MinGW-w64 and run under Wine.
bash scripts/test-windows.sh "$jobs"
