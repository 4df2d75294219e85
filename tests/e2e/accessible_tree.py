#!/usr/bin/python3
"""Prints what a screen reader gets from a running program: its accessibility tree (AT-SPI).

Usage: accessible_tree.py APPLICATION

One line of JSON per object, depth first: {"path": [indexes], "role": ..., "name": ...,
"showing": true/false, "focused": true/false}. Reads the session bus named by DBUS_SESSION_BUS_ADDRESS; prints
nothing when the application is not (yet) registered there. The end-to-end check runs this in
a process of its own, with the environment of the program under test.
"""

import json
import sys

import pyatspi

MAX_DEPTH = 12


def walk(accessible, path, out):
    try:
        states = accessible.getState()
        out.append({"path": path, "role": accessible.getRoleName(), "name": accessible.name,
                    "showing": states.contains(pyatspi.STATE_SHOWING),
                    "focused": states.contains(pyatspi.STATE_FOCUSED)})
        count = accessible.childCount
    except Exception:  # an object that went away meanwhile
        return
    if len(path) >= MAX_DEPTH:
        return
    for index in range(count):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            walk(child, path + [index], out)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.name == sys.argv[1]:
            walk(application, [], out)
            break
    for entry in out:
        print(json.dumps(entry, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
