#!/usr/bin/python3
# A stand-in for a screen reader while kv-setup-bench measures the installer: it listens to the
# events a reader listens to (focus, names, values, children, windows) and reads the whole tree of
# every application that appears (it looks for new ones every half second). Run it in the
# background inside the same session bus:
#   xvfb-run -a dbus-run-session -- sh -c '/usr/bin/python3 bench/app/reader_stand_in.py & r=$!; \
#       sleep 1; build/bin/kv-setup-bench --runs 9 --mib 8; kill $r; wait $r'
# Needs Debian's python3 with gir1.2-atspi-2.0.
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

seen = {"events": 0, "nodes": 0}


def walk(obj, depth=0):
    if obj is None or depth > 64:
        return
    seen["nodes"] += 1
    try:
        obj.get_name()
        obj.get_role()
        obj.get_state_set()
        for i in range(obj.get_child_count()):
            walk(obj.get_child_at_index(i), depth + 1)
    except Exception:
        pass


walked = set()


def on_event(event):
    seen["events"] += 1


def read_new_applications():
    # As a reader does when an application appears: read its whole tree once.
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            key = app.get_process_id() if app is not None else None
            if key is None or key in walked or app.get_child_count() == 0:
                continue
            walked.add(key)
            walk(app)
        except Exception:
            pass
    return GLib.SOURCE_CONTINUE


listener = Atspi.EventListener.new(on_event)
for kind in ("object:state-changed:focused", "object:property-change:accessible-name",
             "object:property-change:accessible-value", "object:children-changed", "object:text-changed",
             "window:create", "window:activate"):
    listener.register(kind)


def stop(*_):
    # What it did, so a measurement can tell that the reader really read.
    print(f"reader: {seen['events']} events, {seen['nodes']} nodes read", file=sys.stderr, flush=True)
    Atspi.event_quit()
    return GLib.SOURCE_REMOVE


GLib.timeout_add(500, read_new_applications)
# Through the main loop: a Python signal handler would not run while the loop waits in C.
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
Atspi.event_main()
