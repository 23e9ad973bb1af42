"""Reads a Qt program's widgets through the accessibility bus (AT-SPI over D-Bus): the text of a message box is not
reachable through X11.

Start the accessibility bus (start_bus) before the program, and run the program with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; Qt then publishes its widget tree there. Needs at-spi2-core and python3-gi.
"""

import time

from gi.repository import Gio, GLib

ROOT = "/org/a11y/atspi/accessible/root"
ACCESSIBLE = "org.a11y.atspi.Accessible"


def start_bus():
    """Starts the accessibility bus of the current session (activated on demand) and returns its address."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    (address,) = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                   GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()
    return address


class Reader:
    def __init__(self):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            start_bus(),
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _call(self, name, path, iface, method, params=None, reply=None):
        return self.bus.call_sync(name, path, iface, method, params, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 3000, None).unpack()

    def _node(self, name, path):
        (value,) = self._call(name, path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (ACCESSIBLE, "Name")), "(v)")
        (role,) = self._call(name, path, ACCESSIBLE, "GetRoleName", None, "(s)")
        (kids,) = self._call(name, path, ACCESSIBLE, "GetChildren", None, "(a(so))")
        return role, value, kids

    def tree(self, name, path=ROOT):
        """(role, name, [children]) of an application's accessible tree."""
        role, value, kids = self._node(name, path)
        return role, value, [self.tree(n, p) for n, p in kids]

    def applications(self):
        """Trees of the applications on the bus, by bus name."""
        (names,) = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                              None, "(as)")
        out = {}
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                role, value, kids = self.tree(name)
            except GLib.Error:
                continue
            if role == "application":
                out[name] = (role, value, kids)
        return out

    def message_boxes(self, title):
        """Texts of the message boxes (role "alert message") with this title, in every application."""
        found = []

        def walk(node):
            role, value, kids = node
            if role in ("alert", "alert message") and value == title:
                found.extend(v for r, v, _ in kids if r == "label")
            for kid in kids:
                walk(kid)
        for tree in self.applications().values():
            walk(tree)
        return found

    def wait_message_box(self, title, timeout=20.0):
        """The text of the first message box with this title, once one is published."""
        deadline = time.monotonic() + timeout
        while True:
            texts = self.message_boxes(title)
            if texts:
                return texts[0]
            if time.monotonic() > deadline:
                raise AssertionError("no message box titled %r on the accessibility bus" % title)
            time.sleep(0.1)
