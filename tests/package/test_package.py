"""The Debian package on this machine, as root, inside ../gui/xvfb_session.sh:

    test_package.py DEB DEMO_AGENT ARTIFACT_DIR

lintian reports no error and no missing hardening; the package installs with apt-get (its computed dependencies
resolve); the installed shell carries the distribution's hardening (hardening-check); the installed desktop entry and
software-centre data pass desktop-file-validate and appstreamcli; the theme icons are the ones of icons/. The
package's description and its software-centre description say, in Chinese and in English, that the agent is not in
the package and where it goes; the manual page names the user's folders with their defaults. With the demo agent
where a maker's package puts the agent, the shell started as the desktop entry starts it shows the tray status and
the panel, its window's class is the one the entry names, it writes its configuration in the data folder and
nothing in its own folder, and its start-at-login entry starts the launcher hidden, also when written after the
package was upgraded underneath it. Quit through "退出", purge: nothing of the package is
left on the system, the user's data is.

The machine is changed for the run: one run at a time (a lock), and the package is purged whatever happens.
"""

import fcntl
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gui", "shell"))
from harness import (PRODUCT, REPO, SHELL_NAME, AGENT_NAME, Session, check, desktop_entry_value,  # noqa: E402
                     desktop_exec_args, poll, quit_from_tray)
from test_shell import MENU, check_tray_picture, main_hidden, menu_shape, wait_panel  # noqa: E402
import x11  # noqa: E402

PACKAGE = "zelbarion-agent-desktop"
LAUNCHER = "/usr/bin/" + SHELL_NAME
APP_DIR = "/usr/lib/" + PACKAGE
# icons/ file, hicolor folder
ICONS = [("32x32.png", "32x32"), ("128x128.png", "128x128"), ("128x128@2x.png", "128x128@2"),
         ("128x128@2x.png", "256x256")]
STATUS_TOOLTIP = "Zelbarion FRP — 已登录，frpc 运行中（隧道 3）"
# Where a package can leave something behind.
ROOTS = ["/usr", "/etc", "/opt", "/var/lib", "/srv"]
# dpkg's own bookkeeping while it works.
TRANSIENT = ("/var/lib/dpkg/lock", "/var/lib/dpkg/triggers/Lock", "/var/lib/dpkg/updates/", "/var/lib/dpkg/tmp.ci")
LOCK = "/run/lock/zelbarion-package-test.lock"
# What hardening-check must find in the installed shell: the distribution's hardening (dpkg-buildflags).
HARDENING = ["Position Independent Executable", "Stack protected", "Fortify Source functions",
             "Read-only relocations", "Immediate binding"]


def run(*args, ok=(0,), **kw):
    r = subprocess.run(list(args), capture_output=True, text=True, timeout=600, **kw)
    if r.returncode not in ok:
        raise AssertionError("%s exited %d:\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run("apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q", *args, env=env)


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return r.returncode == 0 and "installed" in r.stdout.split()


def file_list():
    """Every path below ROOTS, with its kind and link target."""
    out = {}
    for root in ROOTS:
        for dirpath, dirs, files in os.walk(root):
            for name in dirs + files:
                p = os.path.join(dirpath, name)
                if p.startswith(TRANSIENT):
                    continue
                out[p] = ("link", os.readlink(p)) if os.path.islink(p) else ("dir",) if name in dirs else ("file",)
    return out


def owned_by_other_packages(paths):
    """Of the paths, those that an installed package other than ours lists (someone else's install meanwhile)."""
    owned = set()
    paths = sorted(paths)
    for i in range(0, len(paths), 200):
        r = subprocess.run(["dpkg-query", "-S"] + paths[i:i + 200], capture_output=True, text=True)
        for line in r.stdout.splitlines():
            pkgs, _, path = line.partition(": ")
            if PACKAGE not in [p.split(":")[0].strip() for p in pkgs.split(",")]:
                owned.add(path)
    return owned


def check_lintian(deb):
    r = run("lintian", "--fail-on", "error", "--display-info", "--tag-display-limit", "0", deb, ok=(0, 1, 2))
    report = (r.stdout + r.stderr).strip()
    print("lintian:\n  " + "\n  ".join(report.splitlines() or ["(nothing)"]), flush=True)
    check(r.returncode == 0, "lintian reports errors")
    # "I: <package>: <tag> [<file>]"
    hardening = [line for line in report.splitlines() if line.split(": ", 2)[2:3] and
                 line.split(": ", 2)[2].startswith("hardening-")]
    check(not hardening, "lintian finds hardening missing: %r" % hardening)


def check_hardening():
    shell = os.path.join(APP_DIR, SHELL_NAME)
    # Its exit status also counts checks the distribution's flags do not ask for (stack clash, control flow).
    out = run("hardening-check", shell, ok=(0, 1)).stdout
    print(out.strip(), flush=True)
    found = dict(line.strip().split(": ", 1) for line in out.splitlines()[1:] if ": " in line)
    missing = [f for f in HARDENING if not found.get(f, "").startswith("yes")]
    check(not missing, "the installed shell lacks %r" % missing)


def has_cjk(text):
    return any("\u4e00" <= c <= "\u9fff" for c in text)


def check_agent_named(paragraphs, where):
    """Among the paragraphs a Chinese one and an English one name the agent and the folder it goes in."""
    folder = os.path.join(APP_DIR, "resources") + "/"
    naming = [p for p in paragraphs if AGENT_NAME in p and folder in p]
    check(any(has_cjk(p) for p in naming) and any(not has_cjk(p) and "not part of" in p for p in naming),
          "%s: no Chinese and English paragraph names %s and %s: %r" % (where, AGENT_NAME, folder, paragraphs))


def description_paragraphs(text):
    """The extended description of a control field: " ." separates paragraphs, lines join with a space."""
    paragraphs = [[]]
    for line in text.splitlines()[1:]:
        if line.strip() == ".":
            paragraphs.append([])
        else:
            paragraphs[-1].append(line.strip())
    return [" ".join(p) for p in paragraphs if p]


def manual_files(path):
    """The rendered manual page's FILES section: {path: its text}."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="1000")
    text = run("man", "-l", path, env=env).stdout
    lines = text.split("\nFILES\n", 1)[1].split("\n\n")
    entries = {}
    for block in lines:
        first, _, rest = block.strip("\n").partition("\n")
        if first.startswith("       ") and not first.startswith("        ") and rest:
            entries[first.strip()] = " ".join(rest.split())
    return entries


def check_texts(ident):
    """What the package and its manual page tell a user about the agent and the user's folders."""
    check_agent_named(description_paragraphs(run("dpkg-query", "-W", "-f=${Description}", PACKAGE).stdout),
                      "the package's description")
    meta = ET.parse("/usr/share/metainfo/%s.metainfo.xml" % ident).getroot()
    check_agent_named(["".join(p.itertext()) for p in meta.find("description").iter("p")], "the metainfo")

    files = manual_files("/usr/share/man/man1/%s.1.gz" % SHELL_NAME)
    # The location as the page names it, its default, words its text must hold.
    want = [
        ("$XDG_DATA_HOME/%s/" % ident, "~/.local/share/%s/" % ident, ["config.json", "working folder", "bin/"]),
        ("$XDG_STATE_HOME/%s/" % ident, "~/.local/state/%s/" % ident, [ident + ".instance.sock", "$XDG_RUNTIME_DIR"]),
        ("$XDG_CACHE_HOME/%s/webengine/" % ident, "~/.cache/%s/webengine/" % ident,
         ["cookies", "local storage", "resets"]),
        ("$XDG_CONFIG_HOME/autostart/%s.desktop" % PRODUCT, "~/.config/autostart/", ["start-at-login"]),
    ]
    for location, default, words in want:
        text = files.get(location)
        check(text is not None, "the manual page does not name %s: %r" % (location, sorted(files)))
        missing = [w for w in ["(default " + default] + words if w not in text]
        check(not missing, "the manual page's %s lacks %r: %r" % (location, missing, text))


def check_installed_files():
    """The installed layout, the desktop files and the icons; returns (desktop entry text, identifier)."""
    files = run("dpkg-query", "-L", PACKAGE).stdout.split()
    depends = run("dpkg-query", "-W", "-f=${Depends}", PACKAGE).stdout
    print("Depends: " + depends, flush=True)
    check("libqt6webenginewidgets6" in depends and "libc6" in depends, "dependencies not computed: " + depends)

    check(os.path.islink(LAUNCHER) and os.path.realpath(LAUNCHER) == os.path.join(APP_DIR, SHELL_NAME),
          "the launcher %s leads to %s" % (LAUNCHER, os.path.realpath(LAUNCHER)))
    check(os.path.isdir(os.path.join(APP_DIR, "resources")), "no resources folder")
    found = run("sh", "-c", "command -v " + SHELL_NAME).stdout.strip()
    check(os.path.realpath(found) == os.path.realpath(LAUNCHER), "%s on the PATH is %r" % (SHELL_NAME, found))
    check(not [f for f in files if "demo" in f or "test" in f or "bench" in f or f.endswith(AGENT_NAME)],
          "tests or the demo agent installed: %r" % files)

    entries = [f for f in files if f.startswith("/usr/share/applications/") and f.endswith(".desktop")]
    check(len(entries) == 1, "desktop entries %r" % entries)
    entry = entries[0]
    ident = os.path.basename(entry)[:-len(".desktop")]
    metainfo = "/usr/share/metainfo/%s.metainfo.xml" % ident
    check(metainfo in files, "no %s in %r" % (metainfo, files))
    run("desktop-file-validate", entry)
    print("appstreamcli: " + run("appstreamcli", "validate", "--no-net", metainfo).stdout.strip().replace("\n", " "))

    text = open(entry, encoding="utf-8").read()
    want = {"Type": "Application", "Name": PRODUCT, "Categories": "Network;", "StartupWMClass": SHELL_NAME,
            "Icon": ident, "Exec": SHELL_NAME}
    got = {k: desktop_entry_value(text, k) for k in want}
    check(got == want, "desktop entry %r, want %r" % (got, want))
    meta = open(metainfo, encoding="utf-8").read()
    check("<launchable type=\"desktop-id\">%s.desktop</launchable>" % ident in meta, "metainfo launchable")
    for src, size in ICONS:
        path = "/usr/share/icons/hicolor/%s/apps/%s.png" % (size, ident)
        check(os.path.isfile(path) and open(path, "rb").read() == open(os.path.join(REPO, "icons", src), "rb").read(),
              "%s is not icons/%s" % (path, src))
    return text, ident


def wm_class(wid):
    out = x11.run("xprop", "-id", wid, "WM_CLASS")
    return [part.strip().strip('"') for part in out.split("=", 1)[1].split(",")] if "=" in out else []


def run_installed(deb, demo_agent, artifacts, entry_text, ident):
    """The installed shell with the demo agent; returns (the user's data folder, the session), the session left
    open so that its home outlives the purge."""
    exec_args = desktop_exec_args(desktop_entry_value(entry_text, "Exec"))
    s = Session(exec_args[0], artifacts, "package", agent=None, staged=False, app_dir=APP_DIR,
                env={"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"})
    s.__enter__()
    own_files = sorted(os.listdir(APP_DIR))
    s.agent_path = os.path.join(APP_DIR, "resources", AGENT_NAME)
    run("install", "-m", "0755", demo_agent, s.agent_path)

    # As the desktop starts it: the entry's Exec line, found on the PATH.
    shell = s.launch(exec_args[1:])
    item = s.tray()
    wait_panel(s)
    poll(item.tooltip, STATUS_TOOLTIP, what="tooltip after the agent's status")
    check_tray_picture(item, os.path.join(REPO, "icons", "tray-active.png"))
    check(menu_shape(item) == MENU, "menu %r" % menu_shape(item))
    wid = s.main_window()
    x11.wait_map_state(wid, "IsViewable")
    check(wm_class(wid) == [SHELL_NAME, SHELL_NAME], "WM_CLASS %r, the entry names %s" % (wm_class(wid), SHELL_NAME))
    s.screenshot("package-panel")
    data = os.path.join(s.data_home, ident)
    check(os.path.isfile(os.path.join(data, "config.json")), "no configuration in " + data)
    check(sorted(os.listdir(APP_DIR)) == own_files and os.listdir(os.path.join(APP_DIR, "resources")) == [AGENT_NAME],
          "the shell wrote into its folder: %r" % sorted(os.listdir(APP_DIR)))

    item.click("开机自启")
    entry = s.autostart_entry()
    poll(lambda: os.path.exists(entry), what="the start-at-login entry " + entry)
    login_args = desktop_exec_args(desktop_entry_value(open(entry, encoding="utf-8").read(), "Exec"))
    check(login_args == [LAUNCHER, "--minimized"], "start-at-login Exec %r" % login_args)
    quit_from_tray(s, shell, item)

    # The next login: what the entry says, hidden, and it knows the entry as its own.
    s._item = None
    s.watcher.items.clear()
    s.shell_path = login_args[0]
    shell = s.launch(login_args[1:])
    item = s.tray()
    wait_panel(s)
    check(main_hidden(s), "the window is %s when started at login" % s.main_map_state())
    poll(lambda: item.find("开机自启")["toggle_state"], 1, what="check mark when started from the entry")

    # Upgraded underneath the running shell (its program file replaced): the entry it writes still starts the
    # launcher.
    apt("install", "--reinstall", "--no-install-recommends", deb)
    check(os.readlink("/proc/%d/exe" % shell.pid).endswith(" (deleted)"), "the program file was not replaced")
    for state in (0, 1):
        item.click("开机自启")
        poll(lambda: item.find("开机自启")["toggle_state"], state, what="check mark after the upgrade")
    args = desktop_exec_args(desktop_entry_value(open(entry, encoding="utf-8").read(), "Exec"))
    check(args == [LAUNCHER, "--minimized"], "start-at-login Exec %r after the upgrade" % args)
    quit_from_tray(s, shell, item)
    return data, s


def main(argv):
    if len(argv) != 4:
        print("usage: %s DEB DEMO_AGENT ARTIFACTS" % os.path.basename(argv[0]), file=sys.stderr)
        return 2
    deb, demo_agent, artifacts = os.path.abspath(argv[1]), argv[2], argv[3]
    check(os.geteuid() == 0, "installs a package: run as root")
    began = time.monotonic()
    check_lintian(deb)
    print("lintian took %.1f s" % (time.monotonic() - began), flush=True)

    lock = open(LOCK, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if installed():
        apt("purge", PACKAGE)  # left by a run that was stopped
    before = file_list()
    session, data_kept = None, False
    try:
        apt("install", "--no-install-recommends", deb)
        entry_text, ident = check_installed_files()
        check_hardening()
        check_texts(ident)
        data, session = run_installed(deb, demo_agent, artifacts, entry_text, ident)
    finally:
        # A maker's package would take its agent away with it.
        agent = os.path.join(APP_DIR, "resources", AGENT_NAME)
        if os.path.exists(agent):
            os.unlink(agent)
        if installed():
            apt("purge", PACKAGE)
        after = file_list()
        if session is not None:
            data_kept = os.path.isfile(os.path.join(data, "config.json"))
            session.__exit__(None, None, None)
    left = sorted(set(after) - set(before))
    left = [p for p in left if p not in owned_by_other_packages(left)]
    changed = sorted(p for p in before if p in after and before[p] != after[p])
    gone = sorted(set(before) - set(after))
    check(not left and not changed and not gone,
          "after the purge: new %r, changed %r, gone %r" % (left[:20], changed[:20], gone[:20]))
    check(data_kept, "the user's configuration went with the package")
    print("PASS package in %.1f s" % (time.monotonic() - began), flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Exception as e:
        import traceback
        traceback.print_exc()
        print("FAIL package: %s: %s" % (type(e).__name__, e), flush=True)
        sys.exit(1)
