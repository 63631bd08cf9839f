#!/usr/bin/python3
"""A continuous run of the window against HOST, read over AT-SPI.

Types HOST into the address box, ticks Continuous and presses Ping, as a
screen-reader user would; keeps every text that the status line shows
until the window has sent SENT requests, then presses Stop. Prints each
status text seen and the final figures, one per line:

    status <text>
    label <name>

Usage: window_stray.py HOST SENT
"""

import re
import sys
import time

import pyatspi

import a11y_tree as tree


def press(acc, wanted):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == wanted:
            action.doAction(i)
            return
    sys.exit(f"{acc.getRoleName()} {acc.name!r} offers no action {wanted!r}")


def sent(label):
    match = re.fullmatch(r"Packets Sent (\d+)", label.name)
    return int(match.group(1)) if match else 0


def continuous_run(host, count, find_more=None):
    """Runs the window as the module text says and prints what it saw.

    find_more(app, labels), when given, finds what else the caller reads
    afterwards: only before the run can the tree be walked.
    """
    # The window reads the bus only between exchanges, a time-out apart:
    # wait longer than that for each answer (the default is 800 ms).
    pyatspi.setTimeout(5000, 15000)
    app = tree.find_app(30)
    boxes = tree.by_role(app, "combo box")
    edits = [t for t in tree.by_role(app, "text") if t.parent in boxes]
    if len(edits) != 1:
        sys.exit(f"{len(edits)} line edits in the boxes, expected the address box's")
    edits[0].queryEditableText().setTextContents(host)
    contin = tree.one(app, "check box", "Continuous")
    ping = tree.one(app, "push button", "Ping")
    stop = tree.one(app, "push button", "Stop")
    bars = tree.by_role(app, "status bar")
    # Found before the run: during it each call to the window waits for the
    # end of an exchange, and a walk of the whole tree would take minutes.
    labels = tree.by_role(app, "label")
    sent_labels = [a for a in labels if a.name.startswith("Packets Sent ")]
    if tree.failures or len(bars) != 1 or len(sent_labels) != 1:
        sys.exit(f"controls missing: {tree.failures}, {len(bars)} status bars, "
                 f"{len(sent_labels)} labels of packets sent")
    if find_more:
        find_more(app, labels)
    bar, sent_label = bars[0], sent_labels[0]
    press(contin, "Toggle")
    press(ping, "Press")

    # The window answers between exchanges, so each look may wait for one.
    seen = []
    end = time.monotonic() + 60
    while sent(sent_label) < count:
        if time.monotonic() > end:
            sys.exit(f"only {sent(sent_label)} requests counted after 60 s")
        text = bar.name
        if not seen or seen[-1] != text:
            seen.append(text)
        time.sleep(0.05)
    seen.append(bar.name)
    press(stop, "Press")
    end = time.monotonic() + 30
    while not ping.getState().contains(pyatspi.STATE_ENABLED):
        if time.monotonic() > end:
            sys.exit("the run did not stop within 30 s of pressing Stop")
        time.sleep(0.1)

    for text in seen:
        print("status", text)
    for name in sorted(label.name for label in tree.by_role(app, "label")):
        print("label", name)


def main():
    continuous_run(sys.argv[1], int(sys.argv[2]))


if __name__ == "__main__":
    main()
