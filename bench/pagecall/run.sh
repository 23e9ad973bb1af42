#!/bin/sh
# Page-call round trips on a private X display: run.sh PATH/TO/zb_pagecall_host [CALLS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../tests/gui/xvfb_session.sh" /usr/bin/python3 "$here/bench_pagecall.py" "$@"
