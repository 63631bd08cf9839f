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

import pyatspi

import window_stray as stray


def left_and_width(acc):
    extents = acc.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return extents.x, extents.width


def main():
    found = {}

    def find_address(app, labels):
        addresses = [a for a in labels if a.name.startswith("IP Address ")]
        nexts = [a for a in labels if a.name == "Packet Loss Ratio"]
        if len(addresses) != 1 or len(nexts) != 1:
            sys.exit(f"{len(addresses)} labels of the address, {len(nexts)} captions beside it")
        found["address"], found["next"] = addresses[0], nexts[0]

    stray.continuous_run(sys.argv[1], int(sys.argv[2]), find_address)
    address = found["address"]
    print("address name", address.name)
    print("address description", address.description)
    print("address extents", *left_and_width(address))
    print("next extents", left_and_width(found["next"])[0])


if __name__ == "__main__":
    main()
