#!/usr/bin/python3
"""Prints what a screen reader gets of one program through the accessibility
bus: every object of its windows, one line each, "depth|role|name|description".

    atspi_tree.py PID [SECONDS]

Waits up to SECONDS (10) for the program to show a window on the bus; exits 1
if it never does."""
import sys
import time

import pyatspi


def walk(node, depth, out):
    try:
        role = node.getRoleName()
        name = node.name or ""
        description = node.description or ""
    except Exception:  # an object that went away meanwhile
        return
    out.append("%d|%s|%s|%s" % (depth, role, name.replace("\n", "\\n"),
                                description.replace("\n", "\\n")))
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    deadline = time.time() + (float(sys.argv[2]) if len(sys.argv) > 2 else 10.0)
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is None or app.get_process_id() != pid or app.childCount == 0:
                    continue
            except Exception:
                continue
            out = []
            walk(app, 0, out)
            print("\n".join(out))
            return 0
        time.sleep(0.2)
    print("no window of process %d on the accessibility bus" % pid, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
