#!/usr/bin/python3
"""A continuous run of the window against an IPv6 HOST, read over AT-SPI.

Types HOST into the address box, ticks Continuous and presses Ping, as a
screen-reader user would; keeps every text that the status line shows
until the window has sent SENT requests, then presses Stop. Prints each
status text seen, the final figures by their names, and what the IP
Address value offers a screen reader, one per line:

    status <text>
    label <name>
    address name <name>
    address description <its tooltip>
    address extents <left> <width>
    next extents <left>

the extents in window coordinates, "next" being the caption to its right,
"Packet Loss Ratio". (Qt gives a label no text interface: a screen reader
reads it by its name, and so does this.)

Usage: window_ipv6.py HOST SENT
"""

import sys
import time

import pyatspi

import a11y_tree as tree
import window_stray as stray


def left_and_width(acc):
    extents = acc.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return extents.x, extents.width


def main():
    host, count = sys.argv[1], int(sys.argv[2])
    # The window reads the bus only between exchanges.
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
    # Found before the run: during it each call waits for an exchange's end.
    labels = tree.by_role(app, "label")
    sent_labels = [a for a in labels if a.name.startswith("Packets Sent ")]
    addresses = [a for a in labels if a.name.startswith("IP Address ")]
    nexts = [a for a in labels if a.name == "Packet Loss Ratio"]
    if tree.failures or len(bars) != 1 or len(sent_labels) != 1 or len(addresses) != 1 \
            or len(nexts) != 1:
        sys.exit(f"controls missing: {tree.failures}, {len(bars)} status bars, "
                 f"{len(sent_labels)} labels of packets sent, {len(addresses)} of the address, "
                 f"{len(nexts)} captions beside it")
    bar, sent_label, address = bars[0], sent_labels[0], addresses[0]
    stray.press(contin, "Toggle")
    stray.press(ping, "Press")

    seen = []
    end = time.monotonic() + 60
    while stray.sent(sent_label) < count:
        if time.monotonic() > end:
            sys.exit(f"only {stray.sent(sent_label)} requests counted after 60 s")
        text = bar.name
        if not seen or seen[-1] != text:
            seen.append(text)
        time.sleep(0.05)
    seen.append(bar.name)
    stray.press(stop, "Press")
    end = time.monotonic() + 30
    while not ping.getState().contains(pyatspi.STATE_ENABLED):
        if time.monotonic() > end:
            sys.exit("the run did not stop within 30 s of pressing Stop")
        time.sleep(0.1)

    for text in seen:
        print("status", text)
    for name in sorted(label.name for label in tree.by_role(app, "label")):
        print("label", name)
    print("address name", address.name)
    print("address description", address.description)
    print("address extents", *left_and_width(address))
    print("next extents", left_and_width(nexts[0])[0])


if __name__ == "__main__":
    main()
