#!/usr/bin/python3
"""Prints a program's accessible objects as a screen reader reaches them, one a line:
depth, role, name and description, separated by tabs, and with --extents where it is on the
screen: x, y, width and height in pixels. Only objects on screen (showing).

    atspi-tree.py [--extents] NAME...    (the program's name as AT-SPI lists it: any of these)
"""
import sys

import pyatspi


def walk(node, depth, out, extents):
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        if depth > 0 and not showing:
            return
        line = "%d\t%s\t%s\t%s" % (depth, node.getRoleName(), node.name or "",
                                    (node.description or "").replace("\n", " "))
        if extents and depth > 0:
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            line += "\t%d\t%d\t%d\t%d" % (box.x, box.y, box.width, box.height)
        out.append(line)
        for child in node:
            if child is not None:
                walk(child, depth + 1, out, extents)
    except Exception:  # an object gone while read: the next look sees the tree as it is
        pass


def main():
    extents = "--extents" in sys.argv[1:]
    wanted = [name for name in sys.argv[1:] if name != "--extents"]
    out = []
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name in wanted:
            walk(application, 0, out, extents)
    print("\n".join(out))
    return 0 if out else 1


if __name__ == "__main__":
    sys.exit(main())
