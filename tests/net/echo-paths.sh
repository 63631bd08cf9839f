#!/usr/bin/env bash
# Real echo exchanges between network namespaces built for the run (see
# netns.sh), one case per way an echo request can end, as root over a raw
# socket and as an ordinary user over the ICMP datagram socket.
# usage: echo-paths.sh PATH_TO_ICMP_PROBE CASE   (CASE: first column below)
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"

probe=$1
case_name=$2

# as: root, or TEST_USER with the client's ping_group_range open or closed.
# The last column holds the rules every outcome line must obey, or the one
# line a refused run prints instead.
# name              as     host        count timeout_ms elapsed_us     expected
cases="
reply               root   10.213.2.2  3     1000       -              outcome=rkEchoReply   type=0  from=10.213.2.2 bytes=72  ttl=63 rtt>=0 seq=+0
dropped             root   10.213.2.3  2     500        950000-1600000 outcome=rkTimedOut    type=0  from=0.0.0.0    bytes=0   ttl=0  rtt=0  seq=+1
unreachable         root   10.213.2.4  2     1000       -              outcome=rkUnreachable type=3  from=10.213.2.4 bytes=100 ttl=63 rtt=-1 seq=+0
ttl_exceeded        root   10.213.2.5  2     1000       -              outcome=rkTtlExceeded type=11 from=10.213.1.2 bytes=100 ttl=64 rtt=-1 seq=+0
user_loopback       open   127.0.0.1   3     1000       -              outcome=rkEchoReply   type=0  from=127.0.0.1  bytes=72  ttl=64 rtt>=0 seq=+0
user_reply          open   10.213.2.2  3     1000       -              outcome=rkEchoReply   type=0  from=10.213.2.2 bytes=72  ttl=63 rtt>=0 seq=+0
user_dropped        open   10.213.2.3  2     500        950000-1600000 outcome=rkTimedOut    type=0  from=0.0.0.0    bytes=0   ttl=0  rtt=0  seq=+1
user_unreachable    open   10.213.2.4  2     1000       -              outcome=rkUnreachable type=3  from=10.213.2.4 bytes=100 ttl=63 rtt=-1 seq=+0
user_ttl_exceeded   open   10.213.2.5  2     1000       -              outcome=rkTtlExceeded type=11 from=10.213.1.2 bytes=100 ttl=64 rtt=-1 seq=+0
user_refused        closed 127.0.0.1   1     1000       -              exception=EIdInvalidSocket message=Cannot allocate socket.
"
# Why these values:
# - ttl is what the answering kernel sent (64) less one per forwarding hop;
#   only the router's own time-exceeded message crosses no hop. The user's
#   socket reads ICMP errors from its error queue, which gives the same TTL.
# - The reject is generated for a packet addressed to the peer itself, and
#   Linux then sends the ICMP error from the address the packet was sent to
#   (10.213.2.4), not from the interface's first address.
# - An ICMP error quotes the whole 72-byte request behind its own 28 bytes of
#   headers, hence bytes=100; its own header has no sequence number, so the
#   record reads the zeroes that stand there.
# - A dropped request waits out the time-out once per exchange; the bounds
#   only tell "waited about twice 500 ms" from "returned at once" or "hung".
# - A closed ping_group_range leaves the user no way to ICMP at all; that the
#   run is refused also shows the user really cannot open a raw socket.

[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMP sockets need root"

row=$(awk -v name="$case_name" '$1 == name' <<<"$cases")
[[ -n $row ]] || fail "unknown case [$case_name]"
read -r _ as host count timeout elapsed_range expected <<<"$row"

netns_build
runner=(ip netns exec "$NS_CLIENT")
if [[ $as != root ]]; then
    netns_ping_group "$NS_CLIENT" "$as"
    runner+=("${as_test_user[@]}")
fi
run_probe "${runner[@]}" "$probe" "$host" "$count" "$timeout"

if [[ $expected == exception=* ]]; then
    assert_eq "exit status" 1 "$PROBE_RC"
    assert_eq "stdout" "$expected" "$PROBE_OUT"
else
    read -r -a rules <<<"$expected"
    check_probe_run "$count" "${rules[@]}"
fi

if [[ $elapsed_range != - ]]; then
    low=${elapsed_range%-*} high=${elapsed_range#*-}
    ((DONE_ELAPSED_US >= low && DONE_ELAPSED_US <= high)) ||
        fail "elapsed_us: expected between $low and $high, got $DONE_ELAPSED_US"
fi
echo "outcomes of $case_name as expected; removing the namespaces"
