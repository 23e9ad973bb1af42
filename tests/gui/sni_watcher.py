"""Plays the tray host for GUI tests: a StatusNotifierWatcher on the session bus, and a client that reads and drives
the items that register with it (tooltip, picture, dbusmenu layout, clicks).

Needs Debian's /usr/bin/python3 with python3-gi. The watcher runs in a child process of its own (``python3
sni_watcher.py serve``) so that it answers the bus while the test blocks; it must own its name before the program
under test creates its tray icon, because Qt looks for a watcher only once.

    watcher = start_watcher()
    item = watcher.wait_for_item()
    item.tooltip(); item.menu_items(); item.click("Quit"); item.activate()
    watcher.stop()
"""

import os
import queue
import subprocess
import sys
import threading
import time

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

# Qt reads the watcher's properties through introspection: they must be listed here.
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def serve():
    """Runs the watcher until stdin closes. Prints READY once it owns its name, then ITEM <service> <path> for
    every registration."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    iface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    items = []

    def on_call(conn, sender, path, iface_name, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (arg,) = params.unpack()
            # Qt 6.4 passes its unique bus name; other implementations pass an object path on the sender.
            service, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            key = service + obj
            if key not in items:
                items.append(key)
            print("ITEM %s %s" % (service, obj), flush=True)
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (key,)))
        elif method == "RegisterStatusNotifierHost":
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierHostRegistered", None)
        invocation.return_value(None)

    def on_get(conn, sender, path, iface_name, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    bus.register_object(WATCHER_PATH, iface, on_call, on_get, None)
    loop = GLib.MainLoop()

    def on_acquired(conn, name):
        print("READY", flush=True)

    def on_lost(conn, name):
        print("LOST", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, WATCHER_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_acquired, on_lost)
    # Ends with the test: stdin reaches end of file when the parent goes.
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *a: (loop.quit(), False)[1])
    loop.run()


class Watcher:
    """The watcher child process and the items it has seen."""

    def __init__(self, proc):
        self._proc = proc
        self._lines = queue.Queue()
        self.items = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._proc.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _next(self, deadline):
        try:
            return self._lines.get(timeout=max(0.01, deadline - time.monotonic()))
        except queue.Empty:
            return ""

    def wait_ready(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self._next(deadline)
            if line is None:
                raise RuntimeError("the watcher ended before it owned its name")
            if line == "READY":
                return
            if line == "LOST":
                raise RuntimeError("another watcher owns %s" % WATCHER_NAME)
        raise TimeoutError("the watcher did not get its name")

    def wait_for_item(self, timeout=10.0):
        """The first item that registers (or the one already seen)."""
        if self.items:
            return self.items[0]
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self._next(deadline)
            if line is None:
                raise RuntimeError("the watcher ended")
            if line and line.startswith("ITEM "):
                _, service, path = line.split(" ", 2)
                item = Item(service, path)
                self.items.append(item)
                return item
        raise TimeoutError("no tray item registered within %.1f s" % timeout)

    def stop(self):
        if self._proc.poll() is None:
            self._proc.stdin.close()
            try:
                self._proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()


def start_watcher(timeout=5.0):
    """Starts the watcher on the session bus of DBUS_SESSION_BUS_ADDRESS and waits until it owns its name."""
    proc = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), "serve"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    watcher = Watcher(proc)
    try:
        watcher.wait_ready(timeout)
    except Exception:
        watcher.stop()
        raise
    return watcher


def _bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def _call(service, path, iface, method, params, reply_type, timeout_ms=5000):
    reply = _bus().call_sync(service, path, iface, method, params,
                             GLib.VariantType.new(reply_type) if reply_type else None,
                             Gio.DBusCallFlags.NONE, timeout_ms, None)
    return reply.unpack() if reply is not None else None


def display_label(label):
    """A dbusmenu label as a host shows it: "_" marks the mnemonic, "__" is a literal underscore."""
    out, i = [], 0
    while i < len(label):
        if label[i] == "_":
            if label[i + 1:i + 2] == "_":
                out.append("_")
                i += 2
                continue
            i += 1
            continue
        out.append(label[i])
        i += 1
    return "".join(out)


class Item:
    """One StatusNotifierItem, read through its properties and its dbusmenu."""

    def __init__(self, service, path):
        self.service = service
        self.path = path

    def prop(self, name):
        (value,) = _call(self.service, self.path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ITEM_IFACE, name)), "(v)")
        return value

    def tooltip(self):
        """The tooltip text (third field of ToolTip)."""
        return self.prop("ToolTip")[2]

    def icon_pixmaps(self):
        """[(width, height, ARGB32 bytes in network order)], as the item offers them."""
        return [(w, h, bytes(data)) for (w, h, data) in self.prop("IconPixmap")]

    def icon_pixel(self, x, y, size=None):
        """(a, r, g, b) of a pixel of the pixmap of the given width (the largest when None)."""
        pixmaps = self.icon_pixmaps()
        if not pixmaps:
            raise AssertionError("the item offers no IconPixmap")
        pick = [p for p in pixmaps if size is None or p[0] == size]
        if not pick:
            raise AssertionError("no %s-pixel pixmap among %s" % (size, [p[:2] for p in pixmaps]))
        w, h, data = max(pick, key=lambda p: p[0])
        off = (y * w + x) * 4
        return tuple(data[off:off + 4])

    def menu_path(self):
        return self.prop("Menu")

    def menu_layout(self):
        """The whole dbusmenu tree: (id, properties, children)."""
        _, layout = _call(self.service, self.menu_path(), MENU_IFACE, "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return layout

    def menu_items(self):
        """The top level of the menu as dicts: id, label (as shown), raw_label, type ("standard" or "separator"), enabled, visible,
        toggle_type, toggle_state (None where not a check item)."""
        _, _, children = self.menu_layout()
        out = []
        for child in children:
            cid, props, _ = child
            out.append({
                "id": cid,
                "label": display_label(props.get("label", "")),
                "raw_label": props.get("label", ""),
                "type": props.get("type", "standard"),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
                "toggle_type": props.get("toggle-type", ""),
                "toggle_state": props.get("toggle-state") if props.get("toggle-type") else None,
            })
        return out

    def find(self, label):
        for item in self.menu_items():
            if item["label"] == label:
                return item
        raise AssertionError("no menu item %r among %r" % (label, [i["label"] for i in self.menu_items()]))

    def click(self, label):
        """Clicks the menu item with this label, as a tray host would."""
        item = self.find(label)
        _call(self.service, self.menu_path(), MENU_IFACE, "Event",
              GLib.Variant("(isvu)", (item["id"], "clicked", GLib.Variant("i", 0), 0)), None)

    def activate(self, x=0, y=0):
        """A left click on the icon."""
        _call(self.service, self.path, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (x, y)), None)

    def secondary_activate(self, x=0, y=0):
        """A middle click on the icon."""
        _call(self.service, self.path, ITEM_IFACE, "SecondaryActivate", GLib.Variant("(ii)", (x, y)), None)

    def context_menu(self, x=0, y=0):
        """The context-menu request (a right click)."""
        _call(self.service, self.path, ITEM_IFACE, "ContextMenu", GLib.Variant("(ii)", (x, y)), None)


if __name__ == "__main__":
    if sys.argv[1:] == ["serve"]:
        serve()
    else:
        print("usage: sni_watcher.py serve", file=sys.stderr)
        sys.exit(2)
