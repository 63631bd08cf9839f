#!/usr/bin/python3
"""The window's reading of its user's preferences, seen from outside.

Run inside the program's D-Bus session, beside the program: the window must
reach the accessibility bus with its controls (a11y_tree.check_start), be
drawn at the scale asked for (its client size on the X screen), and, after a
counted run of 150 chosen with the keyboard in which the test drops one echo
request, show the loss ratio with the locale's decimal separator.

Usage: secure_preferences.py PID WIDTHxHEIGHT LOSS_TEXT
"""

import subprocess
import sys
import time

import pyatspi

import a11y_tree
from a11y_tree import check, failures


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                          text=True, timeout=40).stdout


def client_size(pid):
    window = xdotool("search", "--sync", "--onlyvisible", "--all", "--pid", pid,
                     "--name", r"^Vandrel Ping v1\.0$").split()[0]
    shell = dict(line.split("=", 1) for line in
                 xdotool("getwindowgeometry", "--shell", window).split())
    return window, f"{shell['WIDTH']}x{shell['HEIGHT']}"


def labels(app):
    return {a.name for a in a11y_tree.by_role(app, "label")}


def run_of_150(app, window, loss_text):
    # From the address box: Ping, Exit (Stop is disabled), then the count,
    # whose list reads 10, 100, 1000, 150, ...
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "Tab", "Tab", "Tab", "Down", "Down", "Down")
    boxes = a11y_tree.by_role(app, "combo box")
    count = a11y_tree.value(boxes[1]) if len(boxes) > 1 else None
    check("count chosen with the keyboard", "150", count)
    if count != "150":
        return
    ping = a11y_tree.one(app, "push button", "Ping")
    if ping is None:
        return
    action = ping.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
    expected = {"Packets Sent 150", "Packets Replied 149", "Packets Lost 1",
                f"Packet Loss Ratio {loss_text}"}
    end = time.monotonic() + 60
    while time.monotonic() < end:
        if expected <= labels(app) and ping.getState().contains(pyatspi.STATE_ENABLED):
            return
        time.sleep(0.1)
    failures.append(f"after the run the bus reads {sorted(labels(app))}, "
                    f"missing {sorted(expected - labels(app))}")


def main():
    pid, size, loss_text = sys.argv[1:4]
    app = a11y_tree.find_app(30)
    a11y_tree.check_start(app)
    window, actual = client_size(pid)
    check("client size", size, actual)
    run_of_150(app, window, loss_text)
    print("--- after the run")
    a11y_tree.show(app)
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
