#!/usr/bin/python3
"""Prints the accessibility events a program sends, as a screen reader receives them, one a
line: the event's type, the source's role, name and description, separated by tabs. Prints
"listening" once it listens; stops on SIGTERM or after SECONDS.

    atspi-events.py SECONDS NAME...    (the program's name as AT-SPI lists it: any of these)
"""
import signal
import sys

import pyatspi
from gi.repository import GLib

EVENTS = ("object:property-change:accessible-name",
          "object:property-change:accessible-description",
          "object:state-changed", "object:children-changed", "object:text-changed",
          "object:visible-data-changed", "object:selection-changed", "object:announcement",
          "object:active-descendant-changed", "object:value-changed")


def main():
    seconds = float(sys.argv[1])
    wanted = set(sys.argv[2:])

    def heard(event):
        try:
            application = event.host_application
            if application is None or application.name not in wanted:
                return
            source = event.source
            print("%s\t%s\t%s\t%s" % (event.type, source.getRoleName(), source.name or "",
                                      (source.description or "").replace("\n", " ")),
                  flush=True)
        except Exception:  # a source gone meanwhile: its event is counted all the same
            print("%s\t\t\t" % event.type, flush=True)

    pyatspi.Registry.registerEventListener(heard, *EVENTS)
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM,
                         lambda: pyatspi.Registry.stop() or False)
    GLib.idle_add(lambda: print("listening", flush=True) and False)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
