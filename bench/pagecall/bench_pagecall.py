"""Round-trip time of page calls on the Qt backend: page to host and back, measured in the page.

    bench/pagecall/run.sh PATH/TO/zb_pagecall_host [CALLS]

Runs the page-call test host (tests/gui/pagecall) without its logging, waits for its local page in the window
"main", warms up, then times CALLS (default 1000) sequential calls of an allowed command ("plugin:app|version")
and of a refused one ("plugin:window|set_title", not granted), each awaited before the next. Prints the median and
spread per kind in milliseconds. The page's clock is coarsened by the engine (about 0.1 ms), so the mean over the
whole run is printed too. The host's own share (check and command, no engine) is measured by zb_bench_pagecall_host
(host_dispatch.cpp, built with -DZB_BUILD_BENCH=ON).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "gui"))
import devtools  # noqa: E402
from gui_common import INDEX, private_engine_env  # noqa: E402

KINDS = [("allowed", "plugin:app|version", {"ok": True, "value": "0.5.5"}),
         ("refused", "plugin:window|set_title", {"ok": False, "error": "command plugin:window|set_title not allowed"})]


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    exe = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) == 3 else 1000
    home = tempfile.mkdtemp(prefix="zb-pagecall-bench-")
    env = private_engine_env(home, {"ZB_PAGECALL_QUIET": "1", "ZB_PAGECALL_SECONDS": "600"})
    proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=env)
    try:
        devtools.wait_until("document.readyState === 'complete' && typeof zbTime === 'function'", url=INDEX,
                            timeout=30)
        for _, cmd, _ in KINDS:
            devtools.evaluate("zbTime(%s, 100)" % json.dumps(cmd), url=INDEX, timeout=120)
        print("page-call round trip on the Qt backend, %d sequential calls per kind, ms" % n)
        print("%-8s %-26s %8s %8s %8s %8s %8s %8s" % ("kind", "command", "median", "p10", "p90", "min", "max", "mean"))
        for kind, cmd, want in KINDS:
            r = devtools.evaluate("zbTime(%s, %d)" % (json.dumps(cmd), n), url=INDEX, timeout=600)
            if r["last"] != want:
                raise SystemExit("%s answered %r" % (cmd, r["last"]))
            print("%-8s %-26s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f" % (
                kind, cmd, r["median"], r["p10"], r["p90"], r["min"], r["max"], r["mean"]))
    finally:
        proc.stdin.write(b"exit 0\n")
        proc.stdin.flush()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
