#!/usr/bin/python3
"""The window while it waits, read over AT-SPI and pinged as a desktop does.

    window_alive.py wait HOST
        Picks Time Out 5000, types HOST (a host that never answers) and
        presses Ping. Four times within the first second of the first wait
        it reads the window over AT-SPI (each call limited to 400 ms) and
        sends it the window manager's _NET_WM_PING; then presses Stop.
    window_alive.py close HOST
        As wait, but the window manager asks the window to close 500 ms into
        the first wait, as a click on its close box does.
    window_alive.py mixed HOST
        Types HOST (a host that answers every other request, late) and
        presses Ping with the defaults (10 requests, 1000 ms); reads Packets
        Sent and the status line every 20 ms until the run has ended.

Prints one line per finding:

    timeout <the Time Out chosen>
    running <s after Ping> <status> stop=<0|1> ping=<0|1> wm-ping=<ms|none>
    stopped <s after Stop>
    closed <s after the close request>
    sent <value>             (each value Packets Sent took, in turn)
    status <text>            (each status text seen, in turn)
    label <name>             (the figures at the end)
"""

import subprocess
import sys
import time

import pyatspi
from Xlib import X, display, error
from Xlib.protocol import event

import a11y_tree as tree
from window_stray import press


def enabled(acc):
    return acc.getState().contains(pyatspi.STATE_ENABLED)


class WmPing:
    """Pings a window as a window manager does, and times its answer."""

    def __init__(self, title):
        self.x = display.Display()
        self.root = self.x.screen().root
        self.protocols = self.x.intern_atom("WM_PROTOCOLS")
        self.ping = self.x.intern_atom("_NET_WM_PING")
        end = time.monotonic() + 10
        self.window = self.find(self.root, title)
        while self.window is None and time.monotonic() < end:
            time.sleep(0.1)
            self.window = self.find(self.root, title)
        if self.window is None:
            sys.exit(f"no window named {title!r}")
        # The title is set before the window is mapped, and focusing a
        # window not yet viewable fails with BadMatch.
        while self.window.get_attributes().map_state != X.IsViewable:
            if time.monotonic() > end:
                sys.exit(f"the window {title!r} was not shown within 10 s")
            time.sleep(0.05)
        names = self.window.get_wm_protocols() or []
        if self.ping not in names:
            sys.exit("the window does not take _NET_WM_PING")
        # The answer goes to the root window for whoever redirects its
        # children: the window manager, which this screen lacks. Only once
        # the window shows: a window's request to be shown goes to whoever
        # redirects, and this would never show it.
        self.root.change_attributes(event_mask=X.SubstructureRedirectMask)
        self.stamp = 1

    def find(self, window, title):
        try:
            children = window.query_tree().children
        except error.XError:
            return None  # gone while we looked
        for child in children:
            try:
                if child.get_wm_name() == title:
                    return child
            except error.XError:
                continue
            found = self.find(child, title)
            if found is not None:
                return found
        return None

    def close(self):
        """Asks the window to close, as a click on its close box does."""
        message = event.ClientMessage(
            window=self.window, client_type=self.protocols,
            data=(32, [self.x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        self.window.send_event(message, event_mask=X.NoEventMask)
        self.x.flush()

    def gone(self):
        return self.find(self.root, "Vandrel Ping v1.0") is None

    def round_trip(self, limit=1.0):
        """Milliseconds to the answer, or None when none came in time."""
        self.stamp += 1
        message = event.ClientMessage(window=self.window, client_type=self.protocols,
                                      data=(32, [self.ping, self.stamp, self.window.id, 0, 0]))
        self.window.send_event(message, event_mask=X.NoEventMask)
        self.x.flush()
        sent = time.monotonic()
        while time.monotonic() - sent < limit:
            while self.x.pending_events():
                e = self.x.next_event()
                if (e.type == X.ClientMessage and e.client_type == self.protocols
                        and e.data[1][0] == self.ping and e.data[1][1] == self.stamp):
                    return (time.monotonic() - sent) * 1000
            time.sleep(0.002)
        return None


def controls(app):
    boxes = tree.by_role(app, "combo box")
    edits = [t for t in tree.by_role(app, "text") if t.parent in boxes]
    if len(edits) != 1:
        sys.exit(f"{len(edits)} line edits in the boxes, expected the address box's")
    found = {
        "edit": edits[0],
        "ping": tree.one(app, "push button", "Ping"),
        "stop": tree.one(app, "push button", "Stop"),
        "labels": tree.by_role(app, "label"),
    }
    bars = tree.by_role(app, "status bar")
    if tree.failures or len(bars) != 1:
        sys.exit(f"controls missing: {tree.failures}, {len(bars)} status bars")
    found["bar"] = bars[0]
    return found


def sent_label(labels):
    found = [a for a in labels if a.name.startswith("Packets Sent ")]
    if len(found) != 1:
        sys.exit(f"{len(found)} labels of packets sent")
    return found[0]


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "30", *names], check=True)


def close_run(host):
    # Through X alone: nothing is asked over the accessibility bus of a
    # program that is going away.
    wm = WmPing("Vandrel Ping v1.0")
    subprocess.run(["xdotool", "windowfocus", "--sync", str(wm.window.id)], check=True)
    keys("End", "shift+Home")
    subprocess.run(["xdotool", "type", "--delay", "20", host], check=True)
    # Four tabs reach Time Out, whose last choice is 5000; Enter there
    # presses Ping.
    keys("Tab", "Tab", "Tab", "Tab", "End", "Return")
    time.sleep(0.5)
    wm.close()
    asked = time.monotonic()
    while not wm.gone():
        if time.monotonic() - asked > 5:
            sys.exit("the window was still there 5 s after the close request")
        time.sleep(0.01)
    print(f"closed {time.monotonic() - asked:.3f}", flush=True)


def wait_run(host):
    app = tree.find_app(30)
    wm = WmPing("Vandrel Ping v1.0")
    c = controls(app)
    # The focus starts in the address box; four tabs reach Time Out, whose
    # last choice is 5000.
    subprocess.run(["xdotool", "windowfocus", "--sync", str(wm.window.id)], check=True)
    keys("Tab", "Tab", "Tab", "Tab", "End")
    boxes = [b for b in tree.by_role(app, "combo box") if tree.announced(b) == "Time Out"]
    print("timeout", tree.value(boxes[0]) if len(boxes) == 1 else f"{len(boxes)} boxes")
    c["edit"].queryEditableText().setTextContents(host)
    # A window that answers only between exchanges would make each call wait
    # for the time-out: a short limit shows it.
    pyatspi.setTimeout(400, 400)
    press(c["ping"], "Press")
    pressed = time.monotonic()
    for at in (0.25, 0.5, 0.75, 1.0):
        time.sleep(max(0.0, pressed + at - time.monotonic()))
        status = c["bar"].name
        state = f"stop={int(enabled(c['stop']))} ping={int(enabled(c['ping']))}"
        answer = wm.round_trip()
        shown = "none" if answer is None else f"{answer:.0f}"
        print(f"running {at:.2f} {status} {state} wm-ping={shown}")
    press(c["stop"], "Press")
    stopped = time.monotonic()
    while not enabled(c["ping"]):
        if time.monotonic() - stopped > 5:
            sys.exit("the run did not stop within 5 s of pressing Stop")
        time.sleep(0.01)
    print(f"stopped {time.monotonic() - stopped:.3f}")
    for name in sorted(label.name for label in c["labels"]):
        print("label", name)


def mixed_run(host):
    app = tree.find_app(30)
    c = controls(app)
    sent = sent_label(c["labels"])
    c["edit"].queryEditableText().setTextContents(host)
    pyatspi.setTimeout(400, 400)
    press(c["ping"], "Press")
    values, texts = [], []
    end = time.monotonic() + 30
    while True:
        if time.monotonic() > end:
            sys.exit("the run did not end within 30 s")
        value, text = sent.name, c["bar"].name
        if not values or values[-1] != value:
            values.append(value)
        if not texts or texts[-1] != text:
            texts.append(text)
        if value == "Packets Sent 10" and text == " Ready...." and enabled(c["ping"]):
            break
        time.sleep(0.02)
    for value in values:
        print("sent", value.removeprefix("Packets Sent "))
    for text in texts:
        print("status", text)
    for name in sorted(label.name for label in c["labels"]):
        print("label", name)


def main():
    {"wait": wait_run, "close": close_run, "mixed": mixed_run}[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
