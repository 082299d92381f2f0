#!/usr/bin/python3
"""Waits until a running program shows a label whose text is TEXT, in the
accessibility tree; exits 1 when it does not in time.
Usage: find_label.py PID TEXT [SECONDS]"""
import sys
import time

import pyatspi

pid, text = int(sys.argv[1]), sys.argv[2]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30


def shown(node, depth=0):
    if node is None or depth > 40:
        return False
    if node.getRole() == pyatspi.ROLE_LABEL and node.name == text:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    return any(shown(node.getChildAtIndex(i), depth + 1) for i in range(node.childCount))


until = time.monotonic() + seconds
while time.monotonic() < until:
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid and shown(app):
            sys.exit(0)
    time.sleep(0.2)
sys.exit(1)
