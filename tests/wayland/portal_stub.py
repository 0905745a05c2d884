#!/usr/bin/python3
"""A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on the session bus, for the
tests: ScreenCast (and RemoteDesktop when asked for) with their requests answered at once, as a
portal does when the user consents or a restore token stands in for the dialog. The stream handed
out is an existing PipeWire node (--node) on the session's PipeWire daemon.

It prints one line per call on stdout, for the test to read:
  ready                                       the name is ours
  call IFACE.METHOD key=value ...             the options it got (tokens of requests left out)
  notify METHOD args ...                      input posted into the session
  close SESSION_PATH                          a session was closed
Start answers with a restore token "token-PID-N" when the session was selected with a
persist_mode other than 0 (as the portal does).
"""
import argparse
import os
import socket
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SC = "org.freedesktop.portal.ScreenCast"
RD = "org.freedesktop.portal.RemoteDesktop"
PATH = "/org/freedesktop/portal/desktop"

SCREEN_CAST_XML = f"""<node><interface name="{SC}">
 <method name="CreateSession"><arg type="a{{sv}}" direction="in"/><arg type="o" direction="out"/></method>
 <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{{sv}}" direction="in"/>
  <arg type="o" direction="out"/></method>
 <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
  <arg type="a{{sv}}" direction="in"/><arg type="o" direction="out"/></method>
 <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{{sv}}" direction="in"/>
  <arg type="h" direction="out"/></method>
 <property name="AvailableSourceTypes" type="u" access="read"/>
 <property name="AvailableCursorModes" type="u" access="read"/>
 <property name="version" type="u" access="read"/>
</interface></node>"""

REMOTE_DESKTOP_XML = f"""<node><interface name="{RD}">
 <method name="CreateSession"><arg type="a{{sv}}" direction="in"/><arg type="o" direction="out"/></method>
 <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{{sv}}" direction="in"/>
  <arg type="o" direction="out"/></method>
 <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
  <arg type="a{{sv}}" direction="in"/><arg type="o" direction="out"/></method>
 <method name="NotifyPointerMotionAbsolute"><arg type="o" direction="in"/><arg type="a{{sv}}" direction="in"/>
  <arg type="u" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
 <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{{sv}}" direction="in"/>
  <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
 <method name="NotifyPointerAxisDiscrete"><arg type="o" direction="in"/><arg type="a{{sv}}" direction="in"/>
  <arg type="u" direction="in"/><arg type="i" direction="in"/></method>
 <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{{sv}}" direction="in"/>
  <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
 <property name="AvailableDeviceTypes" type="u" access="read"/>
 <property name="version" type="u" access="read"/>
</interface></node>"""

SESSION_XML = """<node><interface name="org.freedesktop.portal.Session">
 <method name="Close"/><signal name="Closed"><arg type="a{sv}"/></signal>
 <property name="version" type="u" access="read"/>
</interface></node>"""


def say(line):
    print(line, flush=True)


def text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


class Portal:
    def __init__(self, args):
        self.args = args
        self.conn = None
        self.sessions = {}  # path -> {"persist": int, "registration": id}
        self.tokens = 0
        self.refuse = {}
        for r in args.refuse:
            method, _, code = r.partition(":")
            self.refuse[method] = int(code or "1")

    # Replies to a portal request: the Request's path now, its Response a moment later.
    def request(self, inv, options, method, results):
        sender = inv.get_sender().lstrip(":").replace(".", "_")
        path = f"{PATH}/request/{sender}/{options.get('handle_token', 'stub')}"
        inv.return_value(GLib.Variant("(o)", (path,)))
        code = self.refuse.get(method, 0)

        def respond():
            self.conn.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                                  GLib.Variant("(ua{sv})", (code, results if code == 0 else {})))
            return False

        GLib.idle_add(respond)

    def session_of(self, inv, options):
        sender = inv.get_sender().lstrip(":").replace(".", "_")
        path = f"{PATH}/session/{sender}/{options.get('session_handle_token', 'stub')}"
        node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
        reg = self.conn.register_object(path, node.interfaces[0], self.on_session_call, None, None)
        self.sessions[path] = {"persist": 0, "registration": reg}
        return path

    def on_session_call(self, conn, sender, path, iface, method, params, inv):
        say(f"close {path}")
        s = self.sessions.pop(path, None)
        inv.return_value(None)
        if s:
            GLib.idle_add(lambda: conn.unregister_object(s["registration"]) and False)

    def on_call(self, conn, sender, path, iface, method, params, inv):
        short = iface.rsplit(".", 1)[1]
        args = params.unpack()
        if method.startswith("Notify"):
            say("notify " + method + " " + " ".join(text(a) for a in args[2:]))
            inv.return_value(None)
            return
        options = args[-1]
        shown = " ".join(f"{k}={text(v)}" for k, v in sorted(options.items())
                         if k not in ("handle_token", "session_handle_token"))
        say(f"call {short}.{method} {shown}".rstrip())
        if method == "CreateSession":
            session = self.session_of(inv, options)
            self.request(inv, options, method, {"session_handle": GLib.Variant("s", session)})
        elif method in ("SelectSources", "SelectDevices"):
            s = self.sessions.get(args[0])
            if s is None:
                inv.return_dbus_error("org.freedesktop.portal.Error.InvalidArgument", "no such session")
                return
            if "persist_mode" in options:
                s["persist"] = options["persist_mode"]
            self.request(inv, options, method, {})
        elif method == "Start":
            s = self.sessions.get(args[0])
            if s is None:
                inv.return_dbus_error("org.freedesktop.portal.Error.InvalidArgument", "no such session")
                return
            w, h = self.args.size
            stream = (self.args.node, {"position": GLib.Variant("(ii)", (0, 0)),
                                       "size": GLib.Variant("(ii)", (w, h)),
                                       "source_type": GLib.Variant("u", 1)})
            results = {"streams": GLib.Variant("a(ua{sv})", [stream])}
            if iface == RD:
                results["devices"] = GLib.Variant("u", 3)
            if s["persist"] != 0:
                self.tokens += 1
                token = f"token-{os.getpid()}-{self.tokens}"
                results["restore_token"] = GLib.Variant("s", token)
                say(f"token {token}")
            self.request(inv, options, method, results)
        elif method == "OpenPipeWireRemote":
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
            fds = Gio.UnixFDList.new_from_array([sock.detach()])
            inv.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)
        else:
            inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_property(self, conn, sender, path, iface, name):
        if iface == SC:
            return GLib.Variant("u", {"AvailableSourceTypes": 1, "AvailableCursorModes": 3,
                                      "version": self.args.screen_cast_version}[name])
        return GLib.Variant("u", {"AvailableDeviceTypes": 3,
                                  "version": self.args.remote_desktop_version}[name])

    def on_bus(self, conn, name):
        self.conn = conn
        conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(SCREEN_CAST_XML).interfaces[0],
                             self.on_call, self.on_property, None)
        if self.args.remote_desktop_version > 0:
            conn.register_object(PATH,
                                 Gio.DBusNodeInfo.new_for_xml(REMOTE_DESKTOP_XML).interfaces[0],
                                 self.on_call, self.on_property, None)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--node", type=int, required=True)
    p.add_argument("--size", type=lambda s: tuple(int(v) for v in s.split("x")), default=(640, 480))
    p.add_argument("--screen-cast-version", type=int, default=4)
    p.add_argument("--remote-desktop-version", type=int, default=0, help="0: no RemoteDesktop")
    p.add_argument("--refuse", action="append", default=[],
                   help="METHOD[:CODE]: answer that request with CODE (1: cancelled by the user)")
    args = p.parse_args()
    portal = Portal(args)
    loop = GLib.MainLoop()

    def lost(conn, name):
        sys.stderr.write("portal_stub: lost or could not own the name\n")
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop",
                     Gio.BusNameOwnerFlags.NONE, portal.on_bus, lambda c, n: say("ready"), lost)
    # Ends with its stdin (the test going away) or on SIGTERM.
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      lambda ch, cond: (loop.quit(), False)[1] if not os.read(0, 512) else True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: (loop.quit(), False)[1])
    loop.run()


if __name__ == "__main__":
    main()
