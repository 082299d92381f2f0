#!/usr/bin/python3
"""Drives Kelvane through the accessibility tree as a person would: follows the
welcome page's download link, saves the file under TARGET in the save dialog,
and waits until the download's button on the bar shows the finished caption.
Usage: download_e2e.py PID TARGET CAPTION   (exit 0 when the caption is reached)"""
import sys
import time

import pyatspi

pid, target, caption = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def log(text):
    print("download_e2e: " + text, flush=True)


def wait_for(what, find, seconds=30):
    until = time.time() + seconds
    while time.time() < until:
        try:
            found = find()
        except Exception:  # the tree changes under us while we read it
            found = None
        if found is not None:
            return found
        time.sleep(0.2)
    a = app()
    if a is not None:
        log("windows: " + ", ".join(role(a.getChildAtIndex(i)) + " " + repr(a.getChildAtIndex(i).name)
                                    for i in range(a.childCount)))
    raise SystemExit("download_e2e: gave up waiting for " + what)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.get_process_id() == pid:
            return a
    return None


def find(root, predicate, depth=0):
    if root is None or depth > 60:
        return None
    try:
        if predicate(root):
            return root
        for i in range(root.childCount):
            hit = find(root.getChildAtIndex(i), predicate, depth + 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None


def role(node):
    return node.getRoleName()


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


application = wait_for("Kelvane on the accessibility bus", app)
log("found " + application.name)

# The page's link, in the engine's part of the tree (the engine's web process
# may expose it as a separate application of the same process family).
def link():
    for root in [application] + [pyatspi.Registry.getDesktop(0).getChildAtIndex(i)
                                 for i in range(pyatspi.Registry.getDesktop(0).childCount)]:
        hit = find(root, lambda n: role(n) == "link" and n.name.strip() == "下载文件")
        if hit is not None:
            return hit
    return None


wait_for("the download link", link, 60).queryAction().doAction(0)
log("link followed")

def save_dialog():
    a = app()
    for i in range(a.childCount):
        window = a.getChildAtIndex(i)
        if window is not None and role(window) in ("file chooser", "dialog") and \
                find(window, lambda n: role(n) == "file chooser") is not None:
            return window
    return None


dialog = wait_for("the save dialog", save_dialog)
entry = wait_for("the name field", lambda: find(dialog, lambda n: role(n) == "text" and
                                                n.getState().contains(pyatspi.STATE_EDITABLE) and showing(n)))
editable = entry.queryEditableText()
editable.setTextContents(target)
log("name set")
save = wait_for("the save button", lambda: find(dialog, lambda n: role(n) == "push button" and
                                                n.name.replace("_", "") in ("Save", "保存", "保存(S)")))
save.queryAction().doAction(0)
log("save pressed")

wait_for("the finished caption",
         lambda: find(app(), lambda n: role(n) == "push button" and n.name.strip() == caption.strip()), 60)
log("finished caption reached")
