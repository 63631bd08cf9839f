#!/usr/bin/python3
"""A name server for the tests: UDP port 53 of one address, in a namespace.

    name-server.py ADDRESS LIFETIME never
    name-server.py ADDRESS LIFETIME nxdomain
    name-server.py ADDRESS LIFETIME servfail
    name-server.py ADDRESS LIFETIME after SECONDS IPV4

never     takes every query and answers none.
nxdomain  answers every query at once: no such name.
servfail  answers every query at once: server failure.
after     answers an A query for any name with IPV4, SECONDS after that
          query arrived (each query on its own clock, so several can be
          waiting at once); any other type (AAAA) gets an empty answer at once.

Prints "ready" once it listens, then one line per query received:

    <CLOCK_MONOTONIC seconds> <name> <type: A, AAAA or the number>

and ends by itself after LIFETIME seconds, or on SIGTERM.
"""

import heapq
import select
import signal
import socket
import sys
import time

TYPES = {1: "A", 28: "AAAA"}
NOERROR, SERVFAIL, NXDOMAIN = 0, 2, 3


def question(query):
    """The name, the type and where the question ends; None if malformed."""
    if len(query) < 12 or int.from_bytes(query[4:6], "big") != 1:
        return None
    labels, at = [], 12
    while at < len(query) and query[at] != 0:
        size = query[at]
        if size > 63 or at + 1 + size > len(query):
            return None
        labels.append(query[at + 1:at + 1 + size].decode("ascii", "replace"))
        at += 1 + size
    end = at + 5  # the root label, type and class
    if end > len(query):
        return None
    return ".".join(labels), int.from_bytes(query[at + 1:at + 3], "big"), end


def reply(query, end, rcode, address=None):
    flags = int.from_bytes(query[2:4], "big")
    # Response, the query's opcode and recursion wish, authoritative,
    # recursion available.
    flags = 0x8000 | (flags & 0x7900) | 0x0400 | 0x0080 | rcode
    answers = b""
    if address is not None:
        # The name by pointer to the question; TTL 0, so nothing keeps it.
        answers = (b"\xc0\x0c" + (1).to_bytes(2, "big") + (1).to_bytes(2, "big") +
                   (0).to_bytes(4, "big") + (4).to_bytes(2, "big") + socket.inet_aton(address))
    counts = (1).to_bytes(2, "big") + (1 if answers else 0).to_bytes(2, "big") + bytes(4)
    return query[:2] + flags.to_bytes(2, "big") + counts + query[12:end] + answers


def main():
    if len(sys.argv) < 4 or sys.argv[3] not in ("never", "nxdomain", "servfail", "after") or (
            sys.argv[3] == "after") != (len(sys.argv) == 6):
        sys.exit(__doc__)
    listen, lifetime, mode = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    if mode == "after":
        delay, address = float(sys.argv[4]), sys.argv[5]
        socket.inet_aton(address)  # a bad address fails here, not at the first answer

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((listen, 53))
    print("ready", flush=True)

    waiting = []  # (when, order, answer, client)
    order = 0
    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        now = time.monotonic()
        while waiting and waiting[0][0] <= now:
            _, _, answer, client = heapq.heappop(waiting)
            server.sendto(answer, client)
        wake = min(end, waiting[0][0]) if waiting else end
        readable, _, _ = select.select([server], [], [], max(0.0, wake - now))
        if not readable:
            continue
        query, client = server.recvfrom(4096)
        arrived = time.monotonic()
        found = question(query)
        if found is None:
            continue
        name, qtype, qend = found
        print(f"{arrived:.3f} {name} {TYPES.get(qtype, qtype)}", flush=True)
        if mode == "never":
            continue
        if mode == "nxdomain":
            server.sendto(reply(query, qend, NXDOMAIN), client)
        elif mode == "servfail":
            server.sendto(reply(query, qend, SERVFAIL), client)
        elif qtype == 1:
            order += 1
            heapq.heappush(waiting, (arrived + delay, order, reply(query, qend, NOERROR, address),
                                     client))
        else:
            server.sendto(reply(query, qend, NOERROR), client)


if __name__ == "__main__":
    main()
