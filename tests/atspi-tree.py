#!/usr/bin/python3
"""Prints a program's accessible objects as a screen reader reaches them, one a line:
depth, role, name and description, separated by tabs. Only objects on screen (showing).

    atspi-tree.py NAME...    (the program's name as AT-SPI lists it: any of these)
"""
import sys

import pyatspi


def walk(node, depth, out):
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        if depth > 0 and not showing:
            return
        out.append("%d\t%s\t%s\t%s" % (depth, node.getRoleName(), node.name or "",
                                       (node.description or "").replace("\n", " ")))
        for child in node:
            if child is not None:
                walk(child, depth + 1, out)
    except Exception:  # an object gone while read: the next look sees the tree as it is
        pass


def main():
    wanted = sys.argv[1:]
    out = []
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name in wanted:
            walk(application, 0, out)
    print("\n".join(out))
    return 0 if out else 1


if __name__ == "__main__":
    sys.exit(main())
