"""GUI tests of the real shell on the Qt backend, run inside ../xvfb_session.sh.

    test_shell.py CASE SHELL DEMO_AGENT ARTIFACT_DIR

Every case runs a copy of the shell from a folder of its own, with a private home, runtime folder and tray host;
screenshots go to ARTIFACT_DIR.

start        the window "main" on the start page (stage text, then the progress text, size, screenshot), the tray
             (tooltip, picture, menu), quit from the tray
minimized    "--minimized" keeps the window hidden while the page loads; "打开面板" shows it
not_found    no agent anywhere: the red block in the page and the error dialog, with the paths searched (which
             hold markup, quotes and a backslash: shown as text, no element made)
markup       an agent that fails with markup, quotes, U+2028 and blanks in its error lines, after the start page
             has loaded: the block and the dialog show them as text
window       with the demo agent: close hides and the agent runs on, tray Activate shows, a second launch shows
             and exits 0, quit ends the agent that obeys its closed input at once
restore      under a window manager: a maximized window, minimized, comes back maximized through 打开面板, a left
             click on the icon and a second launch
autostart    "开机自启" writes and removes the start-at-login entry; the check item follows; a new start reads it
about        the About box with the demo agent's version and status
quit_ignoring  quit with an agent that ignores its closed input: killed after about 3 s, the shell exits 0
ends         the instance socket is there while the shell runs and gone after each end: the agent's normal end,
             a page's exit command (quit through the tray: every case above)
engine_files, engine_files_xdg  a panel's cookie and local storage are kept under the cache folder
             (~/.cache/<identifier>/webengine, or below $XDG_CACHE_HOME), seen again by the next start and gone once
             that folder is deleted; no folder is named after the program or the product
"""

import html
import os
import shutil
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (INDEX, PRODUCT, REPO, SHELL_NAME, Session, check, check_error_dialog,  # noqa: E402
                     desktop_entry_value, desktop_exec_args, poll, processes_running, quit_from_tray, run_cases,
                     tray_picture)
from gui_common import PANEL_AGENT_HEAD, free_port  # noqa: E402
import x11  # noqa: E402

TOOLTIP_START = "Zelbarion FRP — 正在启动…"
MENU = [("打开面板", "standard", "", None), ("开机自启", "standard", "checkmark", 0),
        ("关于 Zelbarion FRP", "standard", "", None), ("", "separator", "", None), ("退出", "standard", "", None)]
STAGE_BEFORE, STAGE_AGENT = "正在启动 Zelbarion FRP…", "正在启动 Agent…"
ERROR_PREFIX = "Agent 启动失败："
PANEL = "http://127.0.0.1:*"
PANEL_READY = "document.readyState === 'complete' && !!document.getElementById('zb-demo-panel')"
ABOUT_TITLE = "关于 Zelbarion FRP"
ABOUT_TEXT = ("Zelbarion FRP 桌面端 v0.5.5\n\nAgent：0.9.1-demo\n状态：已登录，frpc 运行中\n\n"
              "连接 Zelbarion FRP 服务器，托管本机 frpc，并提供本地图形控制面板。")

# What the page's body holds after an error, read in one go.
BLOCK = """(() => {
  const b = document.body, el = b.firstElementChild;
  return {href: location.href, ready: document.readyState, stage: !!document.getElementById('stage-text'), nodes: b.childNodes.length, tag: el && el.tagName, text: el && el.textContent, html: el && el.innerHTML,
          kids: el ? el.children.length : -1, bolds: document.getElementsByTagName('b').length,
          color: el && getComputedStyle(el).color, ws: el && getComputedStyle(el).whiteSpace,
          padding: el && getComputedStyle(el).padding, styles: document.head.querySelectorAll('style').length};
})()"""


def menu_shape(item):
    return [(m["label"], m["type"], m["toggle_type"], m["toggle_state"]) for m in item.menu_items()]


def check_tray_picture(item, png_path):
    """The item's 32-pixel picture against the PNG (tray_picture), 32 by 32."""
    size, argb, bad = tray_picture(item, png_path)
    check(size == (32, 32), "picture size %sx%s" % size)
    check(not bad, "%d tray pixels differ from %s, e.g. %r" % (len(bad), os.path.basename(png_path), bad[:4]))
    # A full-coverage pixel of the ring and the centre, as a reminder of what is being compared.
    check(tuple(argb[(26 * 32 + 16) * 4:(26 * 32 + 16) * 4 + 4]) == (255, 0x60, 0x60, 0x60), "ring pixel")
    check(argb[(16 * 32 + 16) * 4] == 0, "centre pixel is transparent")


def wait_panel(s, timeout=30.0):
    s.wait_page(PANEL_READY, url=PANEL, timeout=timeout)
    return [u for u in s.page_urls() if u.startswith("http://127.0.0.1:")][0]


def main_hidden(s):
    return s.main_map_state() in (None, "IsUnMapped")


def wm_class(wid):
    out = x11.run("xprop", "-id", wid, "WM_CLASS")
    return [part.strip().strip('"') for part in out.split("=", 1)[1].split(",")] if "=" in out else []


# ---- without the demo agent


def case_start(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "start", agent="silent") as s:
        shell = s.launch()
        item = s.tray()
        wid = s.main_window()
        x11.wait_map_state(wid, "IsViewable")
        geo = x11.run("xwininfo", "-id", wid)
        check("Width: 980" in geo and "Height: 720" in geo, "inner size: " + geo)

        first = s.wait_page("document.readyState === 'complete' && document.getElementById('stage-text').textContent")
        check(first in (STAGE_BEFORE, STAGE_AGENT), "stage text %r" % first)
        # The supervisor's progress text lands in the page even when it was sent while the page still loaded.
        s.wait_page("document.getElementById('stage-text').textContent === %r" % STAGE_AGENT)
        check(s.evaluate("document.title") == PRODUCT, "page title")
        s.screenshot("start-page")

        check(item.tooltip() == TOOLTIP_START, "tooltip %r" % item.tooltip())
        # What a tray host names the item by; the window's class stays the program's, as the desktop entry says.
        check(item.prop("Title") == PRODUCT, "tray item title %r" % item.prop("Title"))
        check(wm_class(wid) == [SHELL_NAME, SHELL_NAME], "WM_CLASS %r" % wm_class(wid))
        check_tray_picture(item, os.path.join(REPO, "icons", "tray-active.png"))
        check(menu_shape(item) == MENU, "menu %r" % menu_shape(item))
        check(all(m["enabled"] and m["visible"] for m in item.menu_items()), "menu items enabled and visible")

        check(shell.agents(), "the agent runs")
        check(not s.dialogs(PRODUCT), "an error dialog is open")
        took = quit_from_tray(s, shell, item)
        print("quit with the silent agent: %.3f s" % took)
        check(not [l for l in shell.output() if "托盘创建失败" in l], "tray failure logged: %r" % shell.output())


def case_minimized(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "minimized", agent="silent") as s:
        shell = s.launch(["--minimized"])
        item = s.tray()
        s.wait_page("document.readyState === 'complete' && document.getElementById('stage-text').textContent")
        # Loaded and settled, and still never shown.
        time.sleep(0.5)
        check(main_hidden(s), "the window is %s with --minimized" % s.main_map_state())
        check(shell.agents() and not s.dialogs(PRODUCT), "the agent runs, no error dialog")
        item.click("打开面板")
        poll(s.main_map_state, "IsViewable", what="the window after 打开面板")
        quit_from_tray(s, shell, item)


def expected_not_found(app_dir):
    real = os.path.realpath(app_dir)
    return (ERROR_PREFIX + "未找到 Agent 二进制：" + os.path.join(real, "zelbarion-agent.exe") + "（或 " +
            os.path.join(real, "resources", "zelbarion-agent.exe") + "）")


def wait_block(s, timeout=15.0):
    """The error block in the loaded start page. The engine names a target by the URL it is loading while it still
    shows the document before, so the page says where it is."""
    deadline = time.monotonic() + timeout
    block = None
    while time.monotonic() < deadline:
        try:
            block = s.evaluate(BLOCK, timeout=2)
            if block["href"] == INDEX and block["ready"] == "complete" and not block["stage"]:
                return block
        except Exception as e:
            block = e
        time.sleep(0.1)
    raise AssertionError("no error block in the loaded start page; the page: %r" % (block,))


def check_error_display(s, message, name):
    check_error_dialog(s, message)
    s.screenshot(name)
    block = wait_block(s)
    check(block["text"].startswith(ERROR_PREFIX + "未找到 Agent 二进制："), "block text %r" % block["text"])
    check(block["text"] == message, "block text %r, want %r" % (block["text"], message))
    check(block["nodes"] == 1 and block["kids"] == 0 and block["bolds"] == 0, "block structure %r" % block)
    check(block["html"] == html.escape(message, quote=False), "block markup %r" % block["html"])
    check(block["color"] == "rgb(220, 38, 38)" and block["ws"] == "pre-wrap" and block["padding"] == "32px",
          "block style %r" % block)
    check(block["styles"] == 1, "the head's style sheet stays")


def case_not_found(shell_exe, agent_exe, artifacts):
    # The paths in the message hold a whole element, quotes of both kinds, a backslash and an entity.
    app_dir = os.path.join('<b>"x"<', "b>' \\ &amp; </script>")
    with Session(shell_exe, artifacts, "not_found", agent=None, app_dir=app_dir, a11y=True) as s:
        check('<b>"x"</b>\'' in s.app_dir, "the staged path holds the markup")
        shell = s.launch()
        item = s.tray()
        message = expected_not_found(s.app_dir)
        check(message.startswith(ERROR_PREFIX + "未找到 Agent 二进制："), message)
        check_error_display(s, message, "not-found")
        # The shell keeps running; the tray was never told otherwise.
        check(shell.proc.poll() is None, "the shell ended after the error")
        check(item.tooltip() == TOOLTIP_START, "tooltip %r" % item.tooltip())
        quit_from_tray(s, shell, item)


# An agent that fails once the test lets it (the start page is loaded by then), with error lines that carry markup,
# quotes, a backslash, a line separator and runs of blanks.
MARKUP_LINES = ['<b>"x"</b>\' & \\ </script><img src=x onerror="document.title=1">', "第二行\u2028  两个  空格"]
MARKUP_AGENT = """#!/bin/sh
i=0
while [ ! -e "$ZB_TEST_GO" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
cat "$ZB_TEST_LINES" >&2
exit 1
"""


def case_markup(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "markup", agent=MARKUP_AGENT, a11y=True) as s:
        go, lines = os.path.join(s.root, "go"), os.path.join(s.root, "lines")
        with open(lines, "w", encoding="utf-8") as f:
            f.write("".join(l + "\n" for l in MARKUP_LINES))
        s.env.update({"ZB_TEST_GO": go, "ZB_TEST_LINES": lines})
        shell = s.launch()
        item = s.tray()
        s.wait_page("document.readyState === 'complete' && !!document.getElementById('stage-text')")
        open(go, "w").close()
        message = ERROR_PREFIX + "\n".join(MARKUP_LINES)
        block = wait_block(s)
        check(block["text"] == message, "block text %r, want %r" % (block["text"], message))
        check(block["nodes"] == 1 and block["kids"] == 0 and block["bolds"] == 0, "block structure %r" % block)
        check(block["html"] == html.escape(message, quote=False), "block markup %r" % block["html"])
        check(s.evaluate("document.images.length") == 0 and s.evaluate("document.title") == PRODUCT,
              "the line's markup made an element")
        check(block["ws"] == "pre-wrap", "block style %r" % block)
        check_error_dialog(s, message)
        s.screenshot("markup")
        quit_from_tray(s, shell, item)


# ---- with the demo agent


def case_window(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "window", agent=agent_exe) as s:
        shell = s.launch(["--minimized"])
        item = s.tray()
        panel = wait_panel(s)
        check(main_hidden(s), "hidden with --minimized, on the panel too")
        agents = poll(shell.agents, what="the agent child")
        check(len(agents) == 1, "agents %r" % agents)

        item.click("打开面板")
        poll(s.main_map_state, "IsViewable", what="the window after 打开面板")
        wid = s.main_window()

        x11.request_close(wid)
        poll(lambda: main_hidden(s), what="the window hidden by its close button")
        time.sleep(0.3)
        check(shell.proc.poll() is None and shell.agents() == agents, "the shell and its agent run on")
        with urllib.request.urlopen(panel, timeout=5) as r:
            check(b"ZB-DEMO-PANEL" in r.read(), "the panel still answers")

        # Only a left click shows it: the middle button and the context request do not.
        item.secondary_activate()
        item.context_menu()
        time.sleep(0.5)
        check(main_hidden(s), "shown by a middle click or a context request")
        item.activate()
        poll(s.main_map_state, "IsViewable", what="the window after a left click on the icon")

        x11.request_close(wid)
        poll(lambda: main_hidden(s), what="the window hidden again")
        began = time.monotonic()
        second = s.launch(["--minimized"], name="window-second")
        code = second.wait_exit(timeout=20)
        poll(s.main_map_state, "IsViewable", what="the window after a second launch", interval=0.01)
        shown = time.monotonic() - began
        check(code == 0, "the second launch ended with %s" % code)
        print("second launch: exited after %.3f s, window shown after %.3f s" % (second.ended - began, shown))
        check(shell.agents() == agents and processes_running(s.agent_path) == agents,
              "still exactly the first agent: %r" % processes_running(s.agent_path))

        took = quit_from_tray(s, shell, item)
        print("quit with a cooperating agent: %.3f s" % took)
        check(took < 2.5, "quit waited %.2f s for an agent that ends when its input closes" % took)


def window_query(s, command):
    """The value of a "plugin:window|<command>" call from the start page: the window's state as the shell sees it."""
    r = s.evaluate("""new Promise((res) => {
      const x = new XMLHttpRequest();
      x.open('POST', 'zbapp://localhost/__call/plugin%3Awindow%7C""" + command + """?%7B%7D');
      x.onload = () => res(JSON.parse(x.responseText));
      x.onerror = () => res(null);
      x.send(); })""")
    return r.get("value") if r and r.get("ok") else r


def case_restore(shell_exe, agent_exe, artifacts):
    # Each way of bringing the window back clears its minimized state and nothing else. Each step waits until the
    # shell itself has seen what the window manager did.
    with Session(shell_exe, artifacts, "restore", agent="silent", wm=True) as s:
        shell = s.launch()
        item = s.tray()
        wid = s.main_window()
        x11.wait_map_state(wid, "IsViewable")
        s.wait_page("document.readyState === 'complete'")
        x11.maximize(wid)
        maximized = {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}
        poll(lambda: maximized <= x11.net_wm_state(wid), what="the window maximized")
        poll(lambda: window_query(s, "is_maximized"), True, what="the shell's view of the maximized window")

        def second_launch():
            check(s.launch(name="restore-second").wait_exit(timeout=20) == 0, "the second launch's exit status")
        for how, show in [("打开面板", lambda: item.click("打开面板")), ("a left click", item.activate),
                          ("a second launch", second_launch)]:
            x11.minimize(wid)
            poll(lambda: "HIDDEN" in x11.net_wm_state(wid), what="the window minimized before " + how)
            x11.wait_map_state(wid, "IsUnMapped")
            poll(lambda: window_query(s, "is_minimized"), True, what="the shell's view before " + how)
            show()
            poll(lambda: x11.map_state(wid), "IsViewable", what="the window after " + how)
            poll(lambda: "HIDDEN" not in x11.net_wm_state(wid), what="the window not minimized after " + how)
            state = x11.net_wm_state(wid)
            check(maximized <= state, "the window after %s is no longer maximized: %r" % (how, state))
            poll(lambda: window_query(s, "is_maximized"), True, what="the shell's view after " + how)
        s.screenshot("restore")
        quit_from_tray(s, shell, item)


def case_autostart(shell_exe, agent_exe, artifacts):
    # Blanks, a quote and a percent sign in the program's path go through the entry's quoting.
    with Session(shell_exe, artifacts, "autostart", agent=agent_exe, app_dir="app dir 100% \"q\"") as s:
        entry = s.autostart_entry()
        shell = s.launch()
        item = s.tray()
        wait_panel(s)
        check(item.find("开机自启")["toggle_state"] == 0 and not os.path.exists(entry), "off at the start")

        item.click("开机自启")
        poll(lambda: os.path.exists(entry), what="the entry " + entry)
        poll(lambda: item.find("开机自启")["toggle_state"], 1, what="check mark after enabling")
        text = open(entry, encoding="utf-8").read()
        check(desktop_entry_value(text, "Type") == "Application", "entry type: " + text)
        args = desktop_exec_args(desktop_entry_value(text, "Exec"))
        check(args == [os.path.realpath(s.shell_path), "--minimized"], "Exec arguments %r in %r" % (args, text))
        check(desktop_entry_value(text, "Name") == PRODUCT, "entry name: " + text)
        quit_from_tray(s, shell, item)

        # A new start reads the real state into the check mark.
        s._item = None
        s.watcher.items.clear()
        shell = s.launch(["--minimized"])
        item = s.tray()
        poll(lambda: item.find("开机自启")["toggle_state"], 1, what="check mark of a start with the entry present")
        item.click("开机自启")
        poll(lambda: not os.path.exists(entry), what="the entry removed")
        poll(lambda: item.find("开机自启")["toggle_state"], 0, what="check mark after disabling")
        check(not [l for l in shell.output() if "切换开机自启失败" in l], "toggle failure logged")
        quit_from_tray(s, shell, item)


def case_about(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "about", agent=agent_exe, a11y=True) as s:
        shell = s.launch()
        item = s.tray()
        wait_panel(s)
        poll(item.tooltip, "Zelbarion FRP — 已登录，frpc 运行中（隧道 3）", what="tooltip after the status line")
        item.click(ABOUT_TITLE)
        box = poll(lambda: s.dialogs(ABOUT_TITLE), what="the About box")
        check(len(box) == 1, "one About box: %r" % box)
        text = s.a11y.wait_message_box(ABOUT_TITLE)
        check(text == ABOUT_TEXT, "About text %r" % text)
        s.screenshot("about")
        # The box does not hold the shell up.
        check(shell.proc.poll() is None, "the shell runs on behind the box")
        quit_from_tray(s, shell, item)


def case_quit_ignoring(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "quit_ignoring", agent=agent_exe,
                 env={"ZB_DEMO_SCENARIO": "ignore-stdin"}) as s:
        shell = s.launch()
        item = s.tray()
        wait_panel(s)
        poll(shell.agents, what="the agent child")
        # quit_from_tray also makes sure the agent is gone.
        took = quit_from_tray(s, shell, item)
        print("quit with an agent that ignores its input: %.3f s" % took)
        check(2.5 <= took < 8, "quit took %.2f s, not about 3 s" % took)


# Prints its address, then ends normally: the shell ends with it.
ENDING_AGENT = "#!/bin/sh\necho \"控制面板: http://127.0.0.1:9/\"\nsleep 2\nexit 0\n"
EXIT_CALL = """new Promise((resolve) => {
  const x = new XMLHttpRequest();
  x.open("POST", "zbapp://localhost/__call/" + encodeURIComponent("plugin:process|exit") + "?" +
         encodeURIComponent(JSON.stringify({code: 0})));
  x.onload = () => resolve(x.status);
  x.onerror = () => resolve("failed");
  x.send();
})"""


def case_ends(shell_exe, agent_exe, artifacts):
    with Session(shell_exe, artifacts, "ends-agent", agent=ENDING_AGENT) as s:
        shell = s.launch()
        poll(lambda: os.path.exists(s.instance_socket()), what="the instance socket while the shell runs")
        code = shell.wait_exit(timeout=20)
        check(code == 0, "exit status %s after the agent's normal end" % code)
        check(not os.path.lexists(s.instance_socket()), "the instance socket is left after the agent's end")
    with Session(shell_exe, artifacts, "ends-page", agent="silent") as s:
        shell = s.launch(["--minimized"])
        s.wait_page("document.readyState === 'complete'")
        check(os.path.exists(s.instance_socket()), "no instance socket while the shell runs")
        try:
            s.evaluate(EXIT_CALL, timeout=5)
        except Exception:
            pass  # the page may go before its answer
        code = shell.wait_exit(timeout=15)
        check(code == 0, "exit status %s after the page's exit command" % code)
        check(not os.path.lexists(s.instance_socket()), "the instance socket is left after the page's exit command")


# A panel on a port the test picks, so that its origin, and with it what the engine keeps for it, is the same on
# every start. It ends when its input closes.
STORED_PANEL_AGENT = PANEL_AGENT_HEAD + r"""import os
page = b'<!doctype html><html><head><meta charset="utf-8"><title>Stored panel</title></head><body>stored</body></html>'
server = serve_page(page, int(os.environ["ZB_TEST_PORT"]))
sys.stdout.buffer.write(("控制面板: http://127.0.0.1:%d/\n" % server.server_address[1]).encode())
sys.stdout.flush()
sys.stdin.buffer.read()
"""
APP_ID = "net.zelbarion.agent"
STORE_JS = ("localStorage.setItem('zb-kept', 'kept-in-storage'); "
            "document.cookie = 'zbkept=kept-in-cookie; max-age=86400; path=/'; [localStorage.getItem('zb-kept'), document.cookie]")
READ_JS = "[localStorage.getItem('zb-kept'), document.cookie]"
KEPT = ["kept-in-storage", "zbkept=kept-in-cookie"]


def files_under(top):
    out = []
    for dirpath, dirnames, filenames in os.walk(top):
        out += [os.path.join(dirpath, n) for n in dirnames + filenames]
    return out


def holding(paths, needle):
    """The files among paths whose bytes contain needle."""
    found = []
    for p in paths:
        try:
            with open(p, "rb") as f:
                if needle in f.read():
                    found.append(p)
        except (IsADirectoryError, OSError):
            pass
    return found


def stored_run(s, script, name, settled=None):
    """One start of the shell: the panel's answer to script, then, once settled() holds, 退出."""
    s._item = None  # each start registers a tray item of its own
    s.watcher.items.clear()
    shell = s.launch(name=name)
    item = s.tray()
    address = "http://127.0.0.1:%s/" % s.env["ZB_TEST_PORT"]
    s.wait_page("document.readyState === 'complete' && location.href === %r" % address, url=address, timeout=30)
    got = s.evaluate(script, url=address)
    if settled:
        began = time.monotonic()
        poll(settled, timeout=20, what="the stored state on disk", interval=0.2)
        print("the local storage reached the disk %.1f s after it was set" % (time.monotonic() - began))
    quit_from_tray(s, shell, item)
    return got


def engine_files_case(shell_exe, artifacts, case, xdg):
    """xdg False: XDG_DATA_HOME and XDG_CACHE_HOME unset, the engine's folder is ~/.cache/<identifier>/webengine;
    True: both set to folders outside the home, the engine's folder is below $XDG_CACHE_HOME."""
    with Session(shell_exe, artifacts, case, agent=STORED_PANEL_AGENT) as s:
        s.env["ZB_TEST_PORT"] = str(free_port())
        tops = [s.home]
        if xdg:
            s.env["XDG_DATA_HOME"], s.env["XDG_CACHE_HOME"] = os.path.join(s.root, "xdg-data"), os.path.join(s.root, "xdg-cache")
            tops += [s.env["XDG_DATA_HOME"], s.env["XDG_CACHE_HOME"]]
            data, engine = s.env["XDG_DATA_HOME"], os.path.join(s.env["XDG_CACHE_HOME"], APP_ID, "webengine")
        else:
            del s.env["XDG_DATA_HOME"], s.env["XDG_CACHE_HOME"]
            data, engine = s.data_home, os.path.join(s.home, ".cache", APP_ID, "webengine")

        # The engine writes the local storage on its own after a while, the cookies when it ends.
        got = stored_run(s, STORE_JS, case + "-store",
                         settled=lambda: holding(files_under(engine), b"kept-in-storage"))
        check(got == KEPT, "the panel stored %r" % got)
        everything = [p for top in tops for p in files_under(top)]
        for needle in ("kept-in-storage", "zbkept"):
            where = holding(everything, needle.encode())
            check(where and all(p.startswith(engine + os.sep) for p in where),
                  "%r is kept in %r, not only below %s" % (needle, where, engine))
        named = [p for p in everything if os.path.basename(p) in (SHELL_NAME, PRODUCT)]
        check(not named, "folders named after the program or the product: %r" % named)
        check(sorted(os.listdir(data)) == [APP_ID], "the data folder %s holds %r" % (data, sorted(os.listdir(data))))
        print("the engine's folder %s holds %d files" % (engine, len(files_under(engine))))

        got = stored_run(s, READ_JS, case + "-again")
        check(got == KEPT, "the next start's panel reads %r, want %r" % (got, KEPT))
        shutil.rmtree(engine)
        got = stored_run(s, READ_JS, case + "-reset")
        check(got == [None, ""], "with %s deleted the panel still reads %r" % (engine, got))


def case_engine_files(shell_exe, agent_exe, artifacts):
    engine_files_case(shell_exe, artifacts, "engine_files", xdg=False)


def case_engine_files_xdg(shell_exe, agent_exe, artifacts):
    engine_files_case(shell_exe, artifacts, "engine_files_xdg", xdg=True)


CASES = {
    "start": case_start,
    "minimized": case_minimized,
    "not_found": case_not_found,
    "markup": case_markup,
    "window": case_window,
    "restore": case_restore,
    "autostart": case_autostart,
    "about": case_about,
    "quit_ignoring": case_quit_ignoring,
    "ends": case_ends,
    "engine_files": case_engine_files,
    "engine_files_xdg": case_engine_files_xdg,
}

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv))
