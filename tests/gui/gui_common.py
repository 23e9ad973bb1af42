"""What the GUI test programs and the page-call benchmark share: a Qt WebEngine program's environment, its output
read line by line, a local HTTP page, and the PASS/FAIL report of a run.

Scripts put this folder on sys.path (as for devtools.py) and import it as gui_common.
"""

import http.server
import os
import re
import socket
import threading
import time

import devtools

# The start page on the asset scheme.
INDEX = "zbapp://localhost/index.html"
# A page expression: true once the page at the given URL has loaded.
LOADED = "document.readyState === 'complete' && location.href === '%s'"


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- the program's environment


def engine_env(port, values):
    """A copy of this process's environment for a Qt WebEngine program: values (its folders and settings), X11
    without the GPU, remote debugging on 127.0.0.1:port."""
    env = dict(os.environ)
    env.update(values)
    env.update({
        "QT_QPA_PLATFORM": "xcb",
        "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        "QTWEBENGINE_REMOTE_DEBUGGING": "127.0.0.1:%d" % port,
    })
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the engine's sandbox refuses to run as root
    return env


def private_engine_env(home, values, set_home=True):
    """engine_env on a free port with the XDG data, config and cache folders below home (and HOME itself unless
    set_home is False). This process's devtools calls then find that port without being told."""
    folders = {
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
    }
    if set_home:
        folders["HOME"] = home
    env = engine_env(free_port(), dict(folders, **values))
    os.environ["QTWEBENGINE_REMOTE_DEBUGGING"] = env["QTWEBENGINE_REMOTE_DEBUGGING"]
    return env


# ---- processes


class Output:
    """The lines of one output stream of a process, read on a thread of their own as they come."""

    def __init__(self, stream, copy_to=None):
        """stream yields text lines, or byte lines (decoded, bad bytes replaced); copy_to, an open text file, gets
        each line as soon as it is read."""
        self.lines = []
        self.eof = False
        self._cv = threading.Condition()
        threading.Thread(target=self._read, args=(stream, copy_to), daemon=True).start()

    def _read(self, stream, copy_to):
        for raw in stream:
            line = (raw.decode(errors="replace") if isinstance(raw, bytes) else raw).rstrip("\n")
            if copy_to is not None:
                copy_to.write(line + "\n")
                copy_to.flush()
            with self._cv:
                self.lines.append(line)
                self._cv.notify_all()
        with self._cv:
            self.eof = True
            self._cv.notify_all()

    def mark(self):
        """The index of the next line to come."""
        with self._cv:
            return len(self.lines)

    def since(self, start):
        with self._cv:
            return list(self.lines[start:])

    def wait(self, pattern, since=0, timeout=10.0):
        """The first line at or after index `since` that matches the regular expression; returns (index, line)."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                for i in range(since, len(self.lines)):
                    if rx.search(self.lines[i]):
                        return i, self.lines[i]
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    raise AssertionError("no line matching %r; output since: %r" % (pattern, self.lines[since:]))
                self._cv.wait(min(left, 0.2))

    def wait_eof(self, timeout=15.0):
        """Until no process writes to the stream any more."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while not self.eof:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the output stays open")
                self._cv.wait(min(left, 0.2))


def end_process(proc):
    """Kills the process unless it has ended already, and reaps it."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def kill_pid(pid):
    """SIGKILL to a process that need not be ours, nor still there."""
    try:
        os.kill(pid, 9)
    except OSError:
        pass


# ---- processes


def proc_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def fd_holders(target):
    """Pids, in /proc order, with a descriptor whose link reads target (as "pipe:[123]")."""
    found = []
    for pid in proc_pids():
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == target:
                    found.append(pid)
                    break
            except OSError:
                pass
    return found


def descendants(pid):
    """Every process below pid, children before their own children."""
    parent = {}
    for p in proc_pids():
        try:
            with open("/proc/%d/stat" % p) as f:
                parent[p] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parent.items() if pp == p]
        out += kids
        todo += kids
    return out


# ---- pages and runs


# The first lines of an agent script in Python that serves its panel with serve_page.
PANEL_AGENT_HEAD = "#!/usr/bin/python3\nimport sys\nsys.path.insert(0, %r)\nfrom gui_common import serve_page\n" % (
    os.path.dirname(os.path.abspath(__file__)))


def serve_page(page, port=0):
    """Serves the HTML bytes page for every GET on 127.0.0.1:port (0: a free one; server_address names it); stop
    with shutdown()."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_reported(name, began, body, output, artifacts, cleanup):
    """Runs body(), then cleanup(); returns the exit status. A failure prints FAIL with the program's output lines
    (an Output) and keeps a screenshot NAME-failure.png in artifacts; a pass prints the time since began."""
    try:
        body()
    except Exception as e:  # report, keep a picture of the screen, fail
        try:
            devtools.screenshot(os.path.join(artifacts, name + "-failure.png"))
        except Exception:
            pass
        print("FAIL %s: %s: %s" % (name, type(e).__name__, e))
        print("program output:\n  " + "\n  ".join(output.since(0)))
        return 1
    finally:
        cleanup()
    print("PASS %s in %.1f s" % (name, time.monotonic() - began))
    return 0
