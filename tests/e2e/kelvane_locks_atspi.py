#!/usr/bin/python3
"""Uses Kelvane's locks as a person would, through the accessibility tree.

Usage: kelvane_locks_atspi.py SERVICE_URL ACCOUNT PASSWORD PUPIL
Finds controls by role and Chinese name and acts on them; the teacher locks
and unlocks the pupil on demo-service's page. Prints one line per check and
exits non-zero when one fails.
"""
import sys
import time
import urllib.parse
import urllib.request

import pyatspi

service, account, password, pupil = sys.argv[1:5]
failures = 0


def check(name, ok):
    global failures
    print(("ok: " if ok else "FAILED: ") + name, flush=True)
    if not ok:
        failures += 1


def kelvane():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name in ("Kelvane", "Velora锁屏浏览器"):
            return app
    return None


def find(role, name, root=None, visible=True):
    """The first node of that role and name, skipping web content."""
    root = root or kelvane()
    if root is None:
        return None
    queue = [root]
    while queue:
        node = queue.pop(0)
        try:
            if node.getRoleName() == role and node.name == name:
                if not visible or node.getState().contains(pyatspi.STATE_VISIBLE):
                    return node
            if node.getRoleName() == "document web":
                continue
            queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # a node that went away while we looked
            continue
    return None


def wait_for(what, timeout=30):
    until = time.time() + timeout
    while time.time() < until:
        found = what()
        if found:
            return found
        time.sleep(0.2)
    return None


def dump(node, depth=0):
    """Prints a subtree, for finding out why a control was not found."""
    if node is None:
        return
    print("  " * depth + "%s %r" % (node.getRoleName(), node.name), flush=True)
    for i in range(node.childCount):
        dump(node.getChildAtIndex(i), depth + 1)


def main_window():
    """Kelvane's main window: its frame that is not the lock dialog."""
    app = kelvane()
    for i in range(app.childCount if app else 0):
        frame = app.getChildAtIndex(i)
        if frame.getRoleName() == "frame" and frame.name != "LockForm":
            return frame
    return None


def press(node):
    node.queryAction().doAction(0)


def type_into(entry, text):
    entry.queryEditableText().setTextContents(text)


def answer_box(text):
    """Waits for a message box with `text`, then presses its OK button."""
    label = wait_for(lambda: find("label", text))
    if not label:
        return False
    box = label
    while box is not None and box.getRoleName() not in ("alert", "dialog"):
        box = box.parent
    ok = box and wait_for(lambda: find("push button", "OK", box) or find("push button", "确定", box), 5)
    if ok:
        press(ok)
    return bool(ok)


def teacher(action):
    data = urllib.parse.urlencode({"uid": pupil, "do": action}).encode()
    urllib.request.urlopen(service + "/teacher.html", data, timeout=10).read()


lock = wait_for(lambda: find("push button", "锁屏"), 60)
check("the toolbar offers 锁屏", lock is not None)
if lock is None:
    sys.exit(1)
press(lock)

dialog = wait_for(lambda: find("frame", "LockForm") or find("dialog", "LockForm"))
check("the lock dialog opens", dialog is not None)
user = dialog and wait_for(lambda: find("text", "学号账号", dialog), 10)
secret = dialog and wait_for(lambda: find("password text", "家长密码", dialog), 10)
check("the dialog has 学号账号 and 家长密码", bool(user and secret))
if not (user and secret):
    dump(dialog)
    sys.exit(1)
type_into(user, account)
type_into(secret, password)
press(find("push button", "锁屏", dialog))
check("the toolbar button reads 解锁", wait_for(lambda: find("push button", "解锁")) is not None)

press(wait_for(lambda: find("push button", "关闭", main_window())))
refused = answer_box("对不起，处于锁屏状态无法关闭。")
check("the close button refuses with the parent message", refused)
if not refused:
    print("application:", kelvane(), flush=True)
    dump(kelvane())
    sys.exit(1)

teacher("lock")
check("a page carrying the id hides the lock button",
      wait_for(lambda: find("push button", "解锁", visible=False) and not find("push button", "解锁")) is not None)
press(find("push button", "更多", main_window()))
exit_item = wait_for(lambda: find("menu item", "退出"), 10)
check("the drop-down menu offers 退出", exit_item is not None)
if exit_item is not None:
    press(exit_item)
    check("退出 refuses with the teacher message", answer_box("对不起，老师已经锁屏无法关闭。"))

teacher("unlock")
check("the next answer shows the button again, still 解锁", wait_for(lambda: find("push button", "解锁")) is not None)
sys.exit(1 if failures else 0)
