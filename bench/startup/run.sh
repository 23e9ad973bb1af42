#!/bin/sh
# Start-up, quit and second-launch figures on a private X display:
#   run.sh PATH/TO/zelbarion-agent-desktop PATH/TO/zelbarion-agent.exe PATH/TO/zb_bench_minimal_webview [RUNS]
# Build with the "bench" preset (or -DZB_BUILD_BENCH=ON) for the minimal program.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../tests/gui/xvfb_session.sh" /usr/bin/python3 "$here/bench_startup.py" "$@"
