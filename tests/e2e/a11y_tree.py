#!/usr/bin/python3
"""The window as a screen reader receives it over AT-SPI.

Prints the tree (role, name as announced, value, key binding), then checks
every control: the boxes and the check box by the captions that label them,
the buttons by their captions with their access keys, each result by its
caption and value, the status line by its text. With --run it then presses
Ping through the bus, as a screen-reader user would, and waits until the
labels and the status line read the run's final figures.

Usage: a11y_tree.py [--run COUNT]
"""

import sys
import time

import pyatspi

APP = "Vandrel Ping"
failures = []


def check(what, expected, actual):
    if expected != actual:
        failures.append(f"{what}: expected {expected!r}, got {actual!r}")


def find_app(timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APP:
                return app
        time.sleep(0.1)
    sys.exit(f"no application {APP!r} on the accessibility bus after {timeout} s")


def walk(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def labelled_by(acc):
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i) for i in range(relation.getNTargets())]
    return []


def announced(acc):
    """The name a screen reader speaks: the labelling caption where there is
    one (Orca's rule), otherwise the object's own name."""
    labels = labelled_by(acc)
    return " ".join(label.name for label in labels) if labels else acc.name


def value(acc):
    if acc.getRoleName() == "combo box":
        for child in walk(acc):
            if child.getRoleName() == "text":
                text = child.queryText()
                return text.getText(0, text.characterCount)
        return acc.name  # a pick-only box shows its chosen item as its name
    return ""


def key_binding(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return ""
    for i in range(action.nActions):
        if action.getName(i) == "Press" and action.getKeyBinding(i):
            return action.getKeyBinding(i)
    return ""


def controls(app):
    return [a for a in walk(app) if a.getRoleName() != "list item"]


def show(app):
    for acc in controls(app):
        depth = 0
        parent = acc.parent
        while parent is not None and parent != app:
            depth += 1
            parent = parent.parent
        line = f"{'  ' * depth}{acc.getRoleName()}: {announced(acc)!r}"
        if labelled_by(acc):
            line += f" (labelled by; own name {acc.name!r})"
        if value(acc):
            line += f" value {value(acc)!r}"
        if key_binding(acc):
            line += f" key {key_binding(acc)}"
        print(line)


def by_role(app, role):
    return [a for a in walk(app) if a.getRoleName() == role]


def one(app, role, name):
    found = [a for a in by_role(app, role) if a.name == name]
    if len(found) != 1:
        failures.append(f"{len(found)} {role} named {name!r}")
        return None
    return found[0]


def check_start(app):
    boxes = by_role(app, "combo box")
    check("combo boxes", 3, len(boxes))
    for box, caption, shown in zip(boxes, ["Address", "Number of Pings", "Time Out"],
                                   ["127.0.0.1", "10", "1000"]):
        check(f"combo box announced as", caption, announced(box))
        check(f"value of {caption}", shown, value(box))
    # The address box's line edit, where the focus is while one types.
    texts = [t for t in by_role(app, "text") if t.parent in boxes]
    check("line edits in the boxes", 1, len(texts))
    if texts:
        check("line edit announced as", "Address", announced(texts[0]) or texts[0].name)

    box = one(app, "check box", "Continuous")
    if box:
        check("check box labelled by", ["Continuous"], [l.name for l in labelled_by(box)])

    for caption, key in [("Ping", "Alt+P"), ("Stop", ""), ("Exit", "Alt+E"), ("About", "Alt+A")]:
        button = one(app, "push button", caption)
        # Stop is disabled at the start, and a disabled button offers no action.
        if button and key:
            check(f"access key of {caption}", key, key_binding(button))

    for caption in ["IP Address", "Packets Sent", "Packets Lost", "Packets Replied",
                    "Packet Loss Ratio", "Max Delay", "Average Delay", "Min Delay"]:
        one(app, "label", caption)
        one(app, "label", f"{caption} 0")

    bars = by_role(app, "status bar")
    check("status bars", 1, len(bars))
    if bars:
        check("status line", " Ready....", bars[0].name)


def final_figures(app):
    return {a.name for a in by_role(app, "label")} | {a.name for a in by_role(app, "status bar")}


def check_run(app, count):
    ping = one(app, "push button", "Ping")
    if ping is None:
        return
    action = ping.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
    expected = {f"Packets Sent {count}", f"Packets Replied {count}", "Packets Lost 0",
                "IP Address 127.0.0.1", "Packet Loss Ratio 0%", " Ready...."}
    end = time.monotonic() + 30
    while time.monotonic() < end:
        if expected <= final_figures(app) and ping.getState().contains(pyatspi.STATE_ENABLED):
            return
        time.sleep(0.1)
    failures.append(f"after the run the bus reads {sorted(final_figures(app))}, "
                    f"missing {sorted(expected - final_figures(app))}")


def main():
    count = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[1] == "--run" else 0
    app = find_app(30)
    print("--- at the start")
    show(app)
    check_start(app)
    if count:
        check_run(app, count)
        print(f"--- after a run of {count}")
        show(app)
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
