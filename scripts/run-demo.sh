#!/usr/bin/env bash
# Builds the shell and the demo agent and runs the shell with the demo agent beside it.
# With no DISPLAY it runs on a virtual display with a private session bus and a tray host, waits for the agent's
# panel, saves a screenshot, quits through the tray menu and exits with the shell's status.
# Usage: scripts/run-demo.sh [SHELL ARGUMENTS...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target zelbarion-agent-desktop zelbarion-agent-demo

# The demo agent stands in for the maker's agent: it goes where a packaged agent goes, never into the data folder.
demo="$root/build/default/demo"
mkdir -p "$demo/resources"
cp -f build/default/src/main/zelbarion-agent-desktop "$demo/zelbarion-agent-desktop"
cp -f build/default/demo-agent/zelbarion-agent.exe "$demo/resources/zelbarion-agent.exe"

if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1  # the engine's sandbox refuses to run as root
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$demo/zelbarion-agent-desktop" "$@"
fi

export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
exec tests/gui/xvfb_session.sh /usr/bin/python3 - "$root" "$demo" "$@" <<'PY'
import os
import signal
import socket
import subprocess
import sys
import time

root, demo, args = sys.argv[1], sys.argv[2], sys.argv[3:]
sys.path.insert(0, os.path.join(root, "tests", "gui"))
import devtools  # noqa: E402
import sni_watcher  # noqa: E402

with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
env = dict(os.environ, QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:%d" % port)

# The tray host must be there before the shell makes its icon.
watcher = sni_watcher.start_watcher()
shell = subprocess.Popen([os.path.join(demo, "zelbarion-agent-desktop")] + args, env=env, stdin=subprocess.DEVNULL)
try:
    try:
        page = devtools.wait_for_page("http://127.0.0.1:*", port=port, timeout=45)
        devtools.wait_until("document.readyState === 'complete'", url=page["url"], port=port, timeout=15)
        print("panel: %s" % page["url"], flush=True)
        time.sleep(0.5)  # let it paint
    except Exception as e:
        print("the panel was not shown (%s); the screenshot shows what was" % e, file=sys.stderr, flush=True)
    if shell.poll() is None:
        shot = devtools.screenshot(os.path.join(demo, "screenshot.png"))
        print("screenshot: %s" % shot, flush=True)
        try:
            watcher.wait_for_item(timeout=5).click("退出")
        except Exception as e:
            print("no tray icon to quit from (%s); ending the shell" % e, file=sys.stderr, flush=True)
            shell.send_signal(signal.SIGTERM)
    code = shell.wait(timeout=30)
finally:
    if shell.poll() is None:
        shell.kill()
        shell.wait()
    watcher.stop()
print("shell exit status: %d" % code, flush=True)
sys.exit(code if code >= 0 else 128 - code)
PY
