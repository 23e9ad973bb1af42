#!/usr/bin/env bash
# The Windows cross build (the shell's logic on the fake backend, the platform layer, the demo agent; the libraries
# Debian lacks for MinGW-w64 built first from its sources) and its tests under Wine, in a private Wine prefix made
# here (headless; the message-box tests alone get a virtual display). Called by scripts/test.sh after the Linux tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}

bash scripts/windows-libs.sh "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

# The same environment the windows test preset gives every test.
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
# One server for the whole run, with no terminal of ours: the prefix's services outlive each test program, and
# holding a test's output pipe open they would make every test look hung.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i </dev/null >/dev/null 2>&1

# Bounded: 120 s per test at most. At most four at once: one Wine server serves them all, and with more, Wine under
# load was seen to fail or stall the start of a child's headless console (CreateProcess giving ERROR_INTERNAL_ERROR).
# Even so Wine now and then fails to start a test program at all, or stalls a child's start; a test that fails is
# therefore run once more, and fails the step only when it fails again (ctest prints both runs).
ctest --preset windows -j "$((jobs > 4 ? 4 : jobs))" --timeout 120 --repeat until-pass:2 -LE display
# A prefix started headless keeps drawing nowhere: the display tests get a server and desktop started on the display.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
xvfb-run -a bash -c 'wineserver -p </dev/null >/dev/null 2>&1 && wineboot </dev/null >/dev/null 2>&1 &&
  ctest --preset windows -j 1 --timeout 120 -L display'
