#!/usr/bin/python3
"""Finds a push button of a running program in the accessibility tree and
prints the screen point at its centre ("X Y"), for a real pointer click.
Waits until the program shows the button; exits 1 when it does not in time.
Usage: find_control.py PID NAME [SECONDS]"""
import sys
import time

import pyatspi

pid, name = int(sys.argv[1]), sys.argv[2]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.get_process_id() == pid:
            return a
    return None


def showing_button(node, depth=0):
    if node is None or depth > 40:
        return None
    states = node.getState()
    if not states.contains(pyatspi.STATE_SHOWING):
        return None
    if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == name:
        return node
    for i in range(node.childCount):
        hit = showing_button(node.getChildAtIndex(i), depth + 1)
        if hit is not None:
            return hit
    return None


def find():
    a = application()
    if a is None:
        return None
    for i in range(a.childCount):
        hit = showing_button(a.getChildAtIndex(i))
        if hit is not None:
            box = hit.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if box.width > 0 and box.height > 0:
                return box
    return None


until = time.monotonic() + seconds
while time.monotonic() < until:
    try:
        box = find()
    except Exception:  # the tree changes while it is read
        box = None
    if box is not None:
        print(box.x + box.width // 2, box.y + box.height // 2)
        sys.exit(0)
    time.sleep(0.1)
sys.exit("find_control: no showing button %r in process %d" % (name, pid))
