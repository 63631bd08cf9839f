#!/usr/bin/python3
"""The window during a wait, read over AT-SPI while it waits.

Types HOST (a host that never answers) into the address box and presses
Ping. Each exchange then waits a whole time-out (1000 ms): the window must
show the running state and answer the accessibility bus meanwhile, and
Stop pressed in the middle of the first wait must end the run at once with
nothing counted. Prints one line per finding:

    running <seconds after Ping> <status text> stop=<0|1> ping=<0|1>
    stopped <seconds after Stop>
    label <name>

Usage: window_alive.py HOST
"""

import sys
import time

import pyatspi

import a11y_tree as tree
from window_stray import press


def enabled(acc):
    return acc.getState().contains(pyatspi.STATE_ENABLED)


def main():
    host = sys.argv[1]
    # A window that answers only between exchanges would make each call
    # wait for the time-out: a short limit shows it.
    pyatspi.setTimeout(400, 400)
    app = tree.find_app(30)
    boxes = tree.by_role(app, "combo box")
    edits = [t for t in tree.by_role(app, "text") if t.parent in boxes]
    if len(edits) != 1:
        sys.exit(f"{len(edits)} line edits in the boxes, expected the address box's")
    edits[0].queryEditableText().setTextContents(host)
    ping = tree.one(app, "push button", "Ping")
    stop = tree.one(app, "push button", "Stop")
    bars = tree.by_role(app, "status bar")
    labels = tree.by_role(app, "label")
    if tree.failures or len(bars) != 1:
        sys.exit(f"controls missing: {tree.failures}, {len(bars)} status bars")
    bar = bars[0]

    press(ping, "Press")
    pressed = time.monotonic()
    # Looked at four times within the first wait.
    for at in (0.15, 0.3, 0.45, 0.6):
        time.sleep(max(0.0, pressed + at - time.monotonic()))
        print(f"running {at:.2f} {bar.name} stop={int(enabled(stop))} ping={int(enabled(ping))}")
    press(stop, "Press")
    stopped = time.monotonic()
    while not enabled(ping):
        if time.monotonic() - stopped > 5:
            sys.exit("the run did not stop within 5 s of pressing Stop")
        time.sleep(0.01)
    print(f"stopped {time.monotonic() - stopped:.3f}")
    for name in sorted(label.name for label in labels):
        print("label", name)


if __name__ == "__main__":
    main()
