#!/usr/bin/python3
"""The window while it looks a host name up, read over AT-SPI (each call
limited to 400 ms) and pinged as a window manager pings (_NET_WM_PING, every
0.25 s); Ping and Stop are pressed with their access keys, as a person
would, so that a window busy elsewhere takes them only when it gets to them.

    window_names.py counted HOST
        A counted run with the defaults, until it has ended (10 s at most).
    window_names.py stop HOST
        A counted run with the defaults (10 requests, 1000 ms); Stop at
        1 s; then watched until 11 s after Ping, past the point where the
        lookup ends by itself.
    window_names.py close HOST EXIT_FILE
        The same run, and 1 s into it the window manager asks the window
        to close; then only X is asked, until the window is gone and the
        program's exit code is in EXIT_FILE (written by a wrapper).
    window_names.py fail HOST
        A counted run left to itself until the error box comes (20 s at
        most), which is then closed with its OK button.
    window_names.py delays HOST
        A counted run with the defaults; once Packets Replied reads 3 and
        the next lookup has been under way for 0.5 s, Stop.
    window_names.py continuous HOST
        A continuous run; Stop at 3.1 s; watched until 4.6 s.

Prints, with times in seconds after Ping:

    look <s> stop=<0|1|none> ping=<0|1|none> <status|none>
                            (each state read that differs from the last;
                             none: no answer within 400 ms)
    wm-ping <s> <ms|none>   (none: no answer within 1 s)
    box <s> <text>          (an error box came; \\r and \\n written so)
    shown <Packets Sent>    (read just before Stop)
    stopped <s after Stop|none>
    closed <s after the close request|none>
    ended <s after the close request|none> <exit code>
    label <name>            (the figures at the end)
"""

import os
import re
import subprocess
import sys
import time

import pyatspi

import a11y_tree as tree
from window_alive import WmPing, controls, enabled, keys, sent_label
from window_stray import press


def attempt(read):
    try:
        return read()
    except Exception:  # a timed-out call: the window did not answer in time
        return "none"


def escaped(text):
    return text.replace("\r", "\\r").replace("\n", "\\n")


def count(label):
    match = re.search(r"(\d+)$", label.name)
    return int(match.group(1)) if match else "none"


class Session:
    def __init__(self, host):
        self.app = tree.find_app(30)
        self.wm = WmPing("Vandrel Ping v1.0")
        self.c = controls(self.app)
        self.sent = sent_label(self.c["labels"])
        replied = [a for a in self.c["labels"] if a.name.startswith("Packets Replied ")]
        if len(replied) != 1:
            sys.exit(f"{len(replied)} labels of packets replied")
        self.replied = replied[0]
        self.c["edit"].queryEditableText().setTextContents(host)
        self.state = None
        self.box = None
        self.pinged = 0.0
        self.pressed = None

    def start(self):
        # The access keys go to the focused window.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.wm.window.id)], check=True)
        pyatspi.setTimeout(400, 400)
        keys("alt+p")
        self.pressed = time.monotonic()

    def at(self):
        return time.monotonic() - self.pressed

    def error_box(self):
        for i in range(self.app.childCount):
            child = self.app.getChildAtIndex(i)
            if child is not None and child.getRoleName() in ("alert", "dialog"):
                return child
        return None

    def look(self):
        """Reads the window once; prints what changed, and pings it as a
        window manager would every 0.25 s. Returns (status, stop, ping)."""
        at = self.at()
        status = attempt(lambda: self.c["bar"].name)
        stop = attempt(lambda: int(enabled(self.c["stop"])))
        ping = attempt(lambda: int(enabled(self.c["ping"])))
        if (status, stop, ping) != self.state:
            self.state = (status, stop, ping)
            print(f"look {at:.3f} stop={stop} ping={ping} {status}", flush=True)
        if self.box is None:
            box = attempt(self.error_box)
            if box not in (None, "none"):
                self.box = box
                texts = [a.name for a in tree.walk(box)
                         if a.getRoleName() == "label" and a.name]
                print(f"box {at:.3f} {escaped(' | '.join(texts))}", flush=True)
        if time.monotonic() - self.pinged >= 0.25:
            self.pinged = time.monotonic()
            answer = self.wm.round_trip()
            shown = "none" if answer is None else f"{answer:.0f}"
            print(f"wm-ping {self.at():.3f} {shown}", flush=True)
        return status, stop, ping

    def watch(self, until, done=None, every=0.02):
        """Looks until UNTIL s after Ping, or until done(look) holds."""
        while self.at() < until:
            seen = self.look()
            if done and done(seen):
                return True
            time.sleep(every)
        return False

    def stop(self):
        keys("alt+s")
        stopped = time.monotonic()
        idle = self.watch(self.at() + 5, lambda s: s == (" Ready....", 0, 1), every=0.005)
        print("stopped", f"{time.monotonic() - stopped:.3f}" if idle else "none", flush=True)

    def labels(self):
        for name in sorted(attempt(lambda: label.name) for label in self.c["labels"]):
            print("label", name)


def stop_run(host):
    s = Session(host)
    s.start()
    s.watch(1.0)
    s.stop()
    s.watch(11.0, every=0.25)
    s.labels()


def close_run(host, exit_file):
    s = Session(host)
    s.start()
    s.watch(1.0)
    # From here X alone: nothing is asked over the accessibility bus of a
    # program that is going away.
    s.wm.close()
    asked = time.monotonic()
    closed = None
    while time.monotonic() - asked < 5:
        if closed is None and s.wm.gone():
            closed = time.monotonic() - asked
        if closed is not None and os.path.exists(exit_file) and os.path.getsize(exit_file):
            with open(exit_file) as f:
                code = f.read().strip()
            print("closed", f"{closed:.3f}")
            print("ended", f"{time.monotonic() - asked:.3f}", code)
            return
        time.sleep(0.005)
    print("closed", "none" if closed is None else f"{closed:.3f}")
    print("ended none")


def fail_run(host):
    s = Session(host)
    s.start()
    if not s.watch(20.0, lambda _: s.box is not None, every=0.05):
        sys.exit("no error box within 20 s")
    buttons = [a for a in tree.walk(s.box) if a.getRoleName() == "push button"]
    if len(buttons) != 1:
        sys.exit(f"{len(buttons)} buttons in the error box")
    press(buttons[0], "Press")
    if not s.watch(s.at() + 5, lambda seen: seen == (" Ready....", 0, 1)):
        sys.exit("the window was not idle 5 s after the error box")
    s.labels()


def delays_run(host):
    s = Session(host)
    s.start()
    shown = 0
    while shown != 3:
        if s.at() > 20:
            sys.exit(f"Packets Replied read {shown} 20 s after Ping")
        s.look()
        replied = attempt(lambda: count(s.replied))
        if replied != "none":
            shown = replied
        time.sleep(0.02)
    # The next exchange's lookup is under way: Stop in the middle of it.
    s.watch(s.at() + 0.5)
    s.stop()
    s.labels()


def counted_run(host):
    s = Session(host)
    s.start()
    if not s.watch(10.0, lambda seen: seen == (" Ready....", 0, 1) and
                   attempt(lambda: count(s.sent)) == 10):
        sys.exit("the run of 10 had not ended 10 s after Ping")
    s.labels()


def continuous_run(host):
    s = Session(host)
    press(tree.one(s.app, "check box", "Continuous"), "Toggle")
    s.start()
    s.watch(3.1)
    print("shown", attempt(lambda: count(s.sent)), flush=True)
    s.stop()
    s.watch(4.6, every=0.05)
    s.labels()


def main():
    runs = {"counted": counted_run, "stop": stop_run, "close": close_run, "fail": fail_run, "delays": delays_run,
            "continuous": continuous_run}
    runs[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
