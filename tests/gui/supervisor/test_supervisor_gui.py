"""GUI tests of the agent supervisor in the real shell on the Qt backend, with the demo agent, run inside
../xvfb_session.sh.

    test_supervisor_gui.py CASE SHELL DEMO_AGENT ARTIFACT_DIR

main_road        status, then frpc stopped: tooltip and picture follow; the window "main" opens the agent's panel
failure_panel    an agent that exits 3 after its address: the red block replaces the panel, the error dialog opens
failure_slow_panel  the same with a panel whose image never arrives: the block does not wait for the page's load
failure_stalled_{answer,headers,head,body}  the same with a panel whose server stops before it answers, after its
                 headers, in the document's head or in its body: the block comes all the same, and stays when the
                 server sends the rest
failure_stderr   35 error lines and exit 1 before any address: the block and the dialog hold the last 30
orphan_kill      SIGKILL of the shell: the agent, watching its input, ends within 2 s
orphan_upgrade   the same for the copy that an upgrade restart runs from <app-data>/bin
"""

import html
import os
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shell"))
from harness import (INDEX, PRODUCT, REPO, Session, check, check_error_dialog, is_live, kill_pid,  # noqa: E402
                     pids, poll, processes_running, quit_from_tray, run_cases, tray_picture)
import gui_common  # noqa: E402  (harness put it on the path)

TOOLTIP_RUNNING = "Zelbarion FRP — 已登录，frpc 运行中（隧道 3）"
TOOLTIP_STOPPED = "Zelbarion FRP — 已登录，frpc 已停止（隧道 3）"
ACTIVE_PNG = os.path.join(REPO, "icons", "tray-active.png")
INACTIVE_PNG = os.path.join(REPO, "icons", "tray-inactive.png")
ERROR_PREFIX = "Agent 启动失败："
APP_ID = "net.zelbarion.agent"
ABNORMAL = "[desktop] Agent 异常退出，保留窗口显示错误"
UPGRADED = "[desktop] Agent 升级完成，重新启动新版本"
EXIT3_LINES = ["demo agent: 连接服务器失败", "demo agent: frpc 配置无效", "demo agent: 即将以代码 3 退出"]
PANEL_ID = "zb-demo-panel"
PANEL_TITLE = "Zelbarion FRP Agent 控制面板"
ORPHAN_LIMIT = 2.0

# The body of the page in one read: the error block, or the panel's marks.
BODY = """(() => {
  const b = document.body, el = b && b.firstElementChild;
  return {href: location.href, ready: document.readyState, title: document.title,
          panel: (document.getElementById('%s') || {}).textContent || null,
          nodes: b ? b.childNodes.length : -1, tag: el && el.tagName, text: el && el.textContent,
          html: el && el.innerHTML, kids: el ? el.children.length : -1,
          color: el && getComputedStyle(el).color, ws: el && getComputedStyle(el).whiteSpace};
})()""" % PANEL_ID


# ---- helpers


def picture_match(item, png_path):
    """How many of the item's 32-pixel picture's pixels differ from the PNG (tray_picture)."""
    return len(tray_picture(item, png_path)[2])


def check_tray(item, tooltip, png_path, other_png):
    """The tooltip and the picture, read as one state: the tooltip before and after the picture must agree."""
    before = item.tooltip()
    off = picture_match(item, png_path)
    off_other = picture_match(item, other_png)
    after = item.tooltip()
    check(before == after == tooltip, "tooltip %r then %r, want %r" % (before, after, tooltip))
    check(off == 0, "%d tray pixels differ from %s" % (off, os.path.basename(png_path)))
    check(off_other > 0, "the picture is also %s" % os.path.basename(other_png))


def panel_address(shell, since=0, timeout=15.0):
    """The address the agent printed, as the shell relayed it, once the shell reports the navigation."""
    _, line = shell.wait_line(r"^\[agent\] 控制面板: http://127\.0\.0\.1:\d+/$", since, timeout)
    address = line.split(": ", 1)[1]
    shell.wait_line(r"^\[desktop\] 面板 URL: %s$" % re.escape(address), since, timeout)
    shell.wait_line(r"^\[desktop\] 导航已提交$", since, timeout)
    return address


def has_panel(b):
    return "ZB-DEMO-PANEL" in (b["panel"] or "")


def body(s, url):
    return s.evaluate(BODY, url=url, timeout=3)


def wait_body(s, url, want, timeout=10.0, what="page"):
    """Reads the body of the page at url until want(body) holds."""
    deadline = time.monotonic() + timeout
    got = None
    while time.monotonic() < deadline:
        try:
            got = body(s, url)
            if got["href"] == url and got["ready"] == "complete" and want(got):
                return got
        except Exception as e:  # the page is not there yet
            got = e
        time.sleep(0.1)
    raise AssertionError("%s: the page at %s is %r" % (what, url, got))


def check_block(block, message):
    check(block["text"] == message, "block text %r, want %r" % (block["text"], message))
    check(block["nodes"] == 1 and block["tag"] == "DIV" and block["kids"] == 0, "block structure %r" % block)
    check(block["html"] == html.escape(message, quote=False), "block markup %r" % block["html"])
    check(block["color"] == "rgb(220, 38, 38)" and block["ws"] == "pre-wrap", "block style %r" % block)
    check(block["panel"] is None, "the panel's content is still there")


def pipe_of(pid, fd):
    """The pipe an fd of a process refers to ("pipe:[N]"), or None."""
    try:
        target = os.readlink("/proc/%d/fd/%d" % (pid, fd))
    except OSError:
        return None
    return target if target.startswith("pipe:") else None


def pipe_holders(pipe):
    """Pids of live processes with an fd on this pipe (either end)."""
    return sorted(p for p in set(gui_common.fd_holders(pipe)) if is_live(p))


def exe_of(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return "?"


def session_processes(s):
    """Live processes started within this session (its private HOME is in their environment)."""
    mark = ("HOME=" + s.home).encode()
    found = []
    for pid in pids():
        if pid == os.getpid():
            continue
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                if mark in f.read().split(b"\0") and is_live(pid):
                    found.append(pid)
        except OSError:
            pass
    return found


def kill_shell_and_time_agent(s, shell, agent):
    """SIGKILLs the shell; returns the seconds until the agent process has ended (or raises after the limit)."""
    pipe = pipe_of(agent, 0)
    check(pipe is not None, "the agent's input is not a pipe: %s" % os.readlink("/proc/%d/fd/0" % agent))
    holders = pipe_holders(pipe)
    check(holders == sorted([agent, shell.pid]),
          "the agent's input pipe is held by %r (agent %d, shell %d): %r"
          % (holders, agent, shell.pid, [exe_of(p) for p in holders]))
    began = time.monotonic()
    os.kill(shell.pid, signal.SIGKILL)
    shell.proc.wait()
    while is_live(agent):
        took = time.monotonic() - began
        if took > ORPHAN_LIMIT:
            raise AssertionError("the agent %d still runs %.1f s after the shell was killed; its input pipe is held "
                                 "by %r" % (agent, took, [(p, exe_of(p)) for p in pipe_holders(pipe)]))
        time.sleep(0.01)
    return time.monotonic() - began


def sweep(s):
    """Ends what a killed shell left behind (its engine helpers); returns what was still there."""
    left = session_processes(s)
    for pid in left:
        kill_pid(pid)
    return [(p, os.path.basename(exe_of(p))) for p in left]


# ---- cases


def case_main_road(shell_exe, agent_exe, artifacts):
    env = {"ZB_DEMO_SCENARIO": "status-cycle", "ZB_DEMO_DELAY_MS": "4000"}
    with Session(shell_exe, artifacts, "main_road", agent=agent_exe, env=env) as s:
        shell = s.launch()
        item = s.tray()
        poll(item.tooltip, TOOLTIP_RUNNING, timeout=10, what="tooltip after the first status line")
        running = time.monotonic() - shell.started
        check_tray(item, TOOLTIP_RUNNING, ACTIVE_PNG, INACTIVE_PNG)

        address = panel_address(shell)
        page = wait_body(s, address, has_panel, what="the panel")
        loaded = time.monotonic() - shell.started
        check(page["title"] == PANEL_TITLE, "panel title %r" % page["title"])
        check(INDEX not in s.page_urls(), "the start page is still open beside the panel: %r" % s.page_urls())
        check("/" in s.requests(), "the demo agent saw no request for /: %r" % s.requests())
        s.screenshot("main_road-panel")

        poll(item.tooltip, TOOLTIP_STOPPED, timeout=10, what="tooltip after frpc stopped")
        print("after launch: running tooltip %.2f s, panel loaded %.2f s, stopped tooltip %.2f s"
              % (running, loaded, time.monotonic() - shell.started))
        check_tray(item, TOOLTIP_STOPPED, INACTIVE_PNG, ACTIVE_PNG)
        # The status change leaves the page alone.
        check(has_panel(body(s, address)), "the panel after the status change")
        s.screenshot("main_road-stopped")
        quit_from_tray(s, shell, item)


def case_failure_panel(shell_exe, agent_exe, artifacts):
    # The agent waits long enough for its panel to load before it fails, so that the block lands in the panel.
    env = {"ZB_DEMO_SCENARIO": "exit3-after-address", "ZB_DEMO_DELAY_MS": "3000"}
    with Session(shell_exe, artifacts, "failure_panel", agent=agent_exe, env=env, a11y=True) as s:
        shell = s.launch()
        item = s.tray()
        address = panel_address(shell)
        # On a busy machine the block may be there before the test first looks: the panel's title tells its page.
        wait_body(s, address, lambda b: b["title"] == PANEL_TITLE, what="the panel before the failure")
        check("/" in s.requests(), "the demo agent saw no request for /: %r" % s.requests())

        message = ERROR_PREFIX + "\n".join(EXIT3_LINES)
        block = wait_body(s, address, lambda b: b["panel"] is None and b["text"], what="the error block")
        check_block(block, message)
        check_error_dialog(s, message)
        shell.wait_line("^" + re.escape(ABNORMAL) + "$")
        s.screenshot("failure_panel")

        # The shell runs on without the agent; the tray keeps the last status.
        poll(lambda: processes_running(s.agent_path), [], timeout=2, what="the agent after its exit")
        check(shell.proc.poll() is None, "the shell ended after the failure")
        check(item.tooltip() == TOOLTIP_RUNNING, "tooltip %r" % item.tooltip())
        check(len(s.dialogs(PRODUCT)) == 1, "dialogs %r" % s.dialogs(PRODUCT))
        quit_from_tray(s, shell, item)


# An agent whose panel shows an image that never arrives, and that fails once the test lets it.
SLOW_PANEL_AGENT = gui_common.PANEL_AGENT_HEAD + r"""import os, time
page = ('<!doctype html><html><head><meta charset="utf-8"><title>Slow panel</title></head><body>'
        '<p id="slow-panel">slow</p><img src="%s"></body></html>' % os.environ["ZB_TEST_HANG"]).encode()
server = serve_page(page)
sys.stdout.buffer.write(("控制面板: http://127.0.0.1:%d/\n" % server.server_address[1]).encode())
sys.stdout.flush()
for _ in range(600):
    if os.path.exists(os.environ["ZB_TEST_GO"]):
        break
    time.sleep(0.05)
sys.stderr.buffer.write("slow panel: 连接失败\nslow panel: 退出\n".encode())
sys.stderr.flush()
os._exit(3)
"""
SLOW_LINES = ["slow panel: 连接失败", "slow panel: 退出"]
SLOW_BODY = """(() => ({href: location.href, ready: document.readyState, slow: !!document.getElementById('slow-panel'),
  nodes: document.body ? document.body.childNodes.length : -1, text: document.body && document.body.textContent}))()"""


def wait_loading_body(s, expr, url, want, timeout, what, target="*"):
    """Reads the page expression expr (SLOW_BODY, STALLED_BODY) in target (a page's URL, or "*": the window's page)
    until it is at url and want(result) holds, whether or not the page has finished loading."""
    deadline = time.monotonic() + timeout
    got = None
    while time.monotonic() < deadline:
        try:
            got = s.evaluate(expr, url=target, timeout=3)
            if got["href"] == url and want(got):
                return got
        except Exception as e:  # the page is not there yet
            got = e
        time.sleep(0.05)
    raise AssertionError("%s: the page at %s is %r" % (what, url, got))


def serve_hanging():
    """A server on 127.0.0.1 that takes every request and never answers it until release() (its .release)."""
    import http.server
    import threading
    release = threading.Event()
    asked = threading.Event()

    class Hang(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            asked.set()
            release.wait(60)

        def log_message(self, *args):
            pass
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hang)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server.asked, server.release = asked, release.set
    return server


def case_failure_slow_panel(shell_exe, agent_exe, artifacts):
    # The panel's document is up but its image never arrives: the page never finishes loading, and the block must
    # not wait for it.
    hang = serve_hanging()
    try:
        with Session(shell_exe, artifacts, "failure_slow_panel", agent=SLOW_PANEL_AGENT) as s:
            go = os.path.join(s.root, "go")
            s.env.update({"ZB_TEST_GO": go, "ZB_TEST_HANG": "http://127.0.0.1:%d/never.png" % hang.server_address[1]})
            shell = s.launch()
            address = panel_address(shell)
            page = wait_loading_body(s, SLOW_BODY, address, lambda b: b["slow"], 20, "the slow panel", target=address)
            check(hang.asked.wait(10) and page["ready"] == "interactive", "the image is not pending: %r" % page)

            open(go, "w").close()
            shell.wait_line("^" + re.escape(ABNORMAL) + "$", timeout=15)
            began = time.monotonic()
            message = ERROR_PREFIX + "\n".join(SLOW_LINES)
            block = wait_loading_body(s, SLOW_BODY, address, lambda b: not b["slow"], 10,
                                      "the error block in the slow panel", target=address)
            print("error block in the slow panel %.3f s after the agent's end was logged" % (time.monotonic() - began))
            check(block["text"] == message and block["nodes"] == 1, "the page: %r" % block)
            check(block["ready"] == "interactive", "the panel finished loading after all: %r" % block)
            quit_from_tray(s, shell, s.tray())
    finally:
        hang.release()
        hang.shutdown()


# An agent that prints the panel address it is given and then fails, each once the test lets it.
FAILING_AGENT = r"""#!/usr/bin/python3
import os, sys, time
def wait(name):
    for _ in range(600):
        if os.path.exists(os.environ[name]):
            break
        time.sleep(0.05)
wait("ZB_TEST_SAY")
sys.stdout.buffer.write(("控制面板: %s\n" % os.environ["ZB_TEST_PANEL"]).encode())
sys.stdout.flush()
wait("ZB_TEST_GO")
sys.stderr.buffer.write("stalled panel: 连接失败\n".encode())
sys.stderr.flush()
os._exit(3)
"""
STALLED_LINES = ["stalled panel: 连接失败"]
STALLED_REST = b'<p id="stalled-rest">rest</p></body></html>'
# What the server sends before it stalls; None: not even its headers.
STALLED_PARTS = {
    "answer": None,
    "headers": b"",
    "head": b'<!doctype html><html><head><meta charset="utf-8"><title>Stalled panel</title>',
    "body": b'<!doctype html><html><head><meta charset="utf-8"><title>Stalled panel</title></head><body>'
            b'<p id="stalled-part">part</p>',
}
STALLED_WHERE = {"answer": "before its answer", "headers": "after its headers", "head": "in its head",
                 "body": "in its body"}
# Any page the window shows, whether it has finished loading or not.
STALLED_BODY = """(() => ({href: location.href, ready: document.readyState,
  part: !!document.getElementById('stalled-part'), rest: !!document.getElementById('stalled-rest'),
  nodes: document.body ? document.body.childNodes.length : -1,
  text: document.body && document.body.firstElementChild && document.body.firstElementChild.textContent,
  color: document.body && document.body.firstElementChild && getComputedStyle(document.body.firstElementChild).color}))()"""


def serve_stalling(part):
    """A server on 127.0.0.1 that answers a request with part (headers first unless part is None) and stalls until
    its .release(), then sends the rest of the document and closes. .sent is set once part is out, .done once the
    rest has gone (or the client had gone)."""
    import http.server
    import threading
    release, sent, done = threading.Event(), threading.Event(), threading.Event()

    class Stall(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            try:
                if part is not None:
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.end_headers()
                    self.wfile.write(part)
                    self.wfile.flush()
                sent.set()
                release.wait(60)
                if part is None:
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.end_headers()
                    self.wfile.write(STALLED_PARTS["body"])
                self.wfile.write(STALLED_REST)
                self.wfile.flush()
            except OSError:
                pass  # the engine stopped listening
            finally:
                done.set()

        def log_message(self, *args):
            pass
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stall)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server.sent, server.done, server.release = sent, done, release.set
    return server


def failure_stalled(shell_exe, artifacts, stage):
    # The panel's document never finishes (or never starts): the block must not wait for it.
    stall = serve_stalling(STALLED_PARTS[stage])
    name = "failure_stalled_" + stage
    try:
        with Session(shell_exe, artifacts, name, agent=FAILING_AGENT) as s:
            address = "http://127.0.0.1:%d/" % stall.server_address[1]
            say, go = os.path.join(s.root, "say"), os.path.join(s.root, "go")
            s.env.update({"ZB_TEST_SAY": say, "ZB_TEST_GO": go, "ZB_TEST_PANEL": address})
            shell = s.launch()
            wait_loading_body(s, STALLED_BODY, INDEX, lambda b: b["ready"] == "complete", 20, "the start page")
            open(say, "w").close()
            shell.wait_line(r"^\[desktop\] 导航已提交$", timeout=15)
            check(stall.sent.wait(15), "the panel was never asked for")
            if stage != "answer":
                page = wait_loading_body(s, STALLED_BODY, address,
                                         lambda b: b["ready"] == "loading" and b["part"] == (stage == "body"), 15,
                                         "the stalled panel")
                check(not page["rest"], "the panel is complete: %r" % page)

            open(go, "w").close()
            shell.wait_line("^" + re.escape(ABNORMAL) + "$", timeout=15)
            began = time.monotonic()
            # Stopped before it answered, the navigation leaves the start page in the window.
            where = INDEX if stage == "answer" else address
            message = ERROR_PREFIX + "\n".join(STALLED_LINES)
            block = wait_loading_body(s, STALLED_BODY, where, lambda b: b["text"] == message, 10, "the error block")
            print("error block over the panel stalled %s %.3f s after the agent's end was logged"
                  % (STALLED_WHERE[stage], time.monotonic() - began))
            check(block["nodes"] == 1 and block["color"] == "rgb(220, 38, 38)", "the page: %r" % block)

            # The server sends the rest of the document: the block stays.
            stall.release()
            check(stall.done.wait(10), "the server did not finish")
            for _ in range(10):
                block = wait_loading_body(s, STALLED_BODY, where, lambda b: True, 5, "the page after the rest was sent")
                check(block["text"] == message and block["nodes"] == 1 and not block["rest"],
                      "the page after the server sent the rest: %r" % block)
                time.sleep(0.1)
            quit_from_tray(s, shell, s.tray())
    finally:
        stall.release()
        stall.shutdown()


def case_failure_stderr(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "failure_stderr", agent=agent_exe, env={"ZB_DEMO_SCENARIO": "stderr35"},
                 a11y=True) as s:
        shell = s.launch()
        item = s.tray()
        message = ERROR_PREFIX + "\n".join("demo agent error line %d" % i for i in range(6, 36))
        check_error_dialog(s, message)
        block = wait_body(s, INDEX, lambda b: b["text"] and b["tag"] == "DIV" and b["nodes"] == 1,
                          what="the error block in the start page")
        check_block(block, message)
        s.screenshot("failure_stderr")
        out = shell.output()
        check(ABNORMAL not in out and not [l for l in out if l.startswith("[agent] ")],
              "log of a run that printed nothing: %r" % out)
        check(shell.proc.poll() is None, "the shell ended after the failure")
        check(item.tooltip() == "Zelbarion FRP — 正在启动…", "tooltip %r" % item.tooltip())
        quit_from_tray(s, shell, item)


def case_orphan_kill(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "orphan_kill", agent=agent_exe) as s:
        shell = s.launch()
        address = panel_address(shell)
        # The engine's helpers are all up by now: none of them may hold the agent's input.
        wait_body(s, address, has_panel, what="the panel")
        agents = poll(shell.agents, what="the agent child")
        check(len(agents) == 1, "agents %r" % agents)
        took = kill_shell_and_time_agent(s, shell, agents[0])
        print("agent ended %.3f s after SIGKILL of the shell" % took)
        time.sleep(0.5)
        print("left behind 0.5 s later: %r" % sweep(s))


def case_orphan_upgrade(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "orphan_upgrade", agent=agent_exe,
                 env={"ZB_DEMO_SCENARIO": "upgrade-once"}) as s:
        copy = os.path.join(s.data_home, APP_ID, "bin", "zelbarion-agent.exe")
        shell = s.launch()
        mark, _ = shell.wait_line("^" + re.escape(UPGRADED) + "$", timeout=15)
        address = panel_address(shell, since=mark)
        wait_body(s, address, has_panel, what="the upgraded agent's panel")
        check(os.path.isfile(copy), "no upgraded copy at " + copy)
        agents = poll(shell.agents, what="the upgraded agent child")
        check(len(agents) == 1 and exe_of(agents[0]) == copy, "agents %r run %r, want the copy %s"
              % (agents, [exe_of(p) for p in agents], copy))
        check(processes_running(s.agent_path) == [], "the first agent still runs")
        took = kill_shell_and_time_agent(s, shell, agents[0])
        print("upgraded agent ended %.3f s after SIGKILL of the shell" % took)
        time.sleep(0.5)
        print("left behind 0.5 s later: %r" % sweep(s))
        check(processes_running(copy) == [], "the copy still runs")


CASES = {
    "main_road": case_main_road,
    "failure_panel": case_failure_panel,
    "failure_slow_panel": case_failure_slow_panel,
    "failure_stalled_answer": lambda shell, agent, artifacts: failure_stalled(shell, artifacts, "answer"),
    "failure_stalled_headers": lambda shell, agent, artifacts: failure_stalled(shell, artifacts, "headers"),
    "failure_stalled_head": lambda shell, agent, artifacts: failure_stalled(shell, artifacts, "head"),
    "failure_stalled_body": lambda shell, agent, artifacts: failure_stalled(shell, artifacts, "body"),
    "failure_stderr": case_failure_stderr,
    "orphan_kill": case_orphan_kill,
    "orphan_upgrade": case_orphan_upgrade,
}

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv))
