#!/usr/bin/env bash
# Real echo exchanges between network namespaces built for the run (see
# netns.sh), one case per way an echo request can end.
# usage: echo-paths.sh PATH_TO_ICMP_PROBE reply|dropped|unreachable|ttl_exceeded
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"

probe=$1
case_name=$2

# name        host        count timeout_ms elapsed_us     rules every outcome line must obey
cases="
reply         10.213.2.2  3     1000       -              outcome=rkEchoReply   type=0  from=10.213.2.2 bytes=72  ttl=63 rtt>=0 seq=+0
dropped       10.213.2.3  2     500        950000-1600000 outcome=rkTimedOut    type=0  from=0.0.0.0    bytes=0   ttl=0  rtt=0  seq=+1
unreachable   10.213.2.4  2     1000       -              outcome=rkUnreachable type=3  from=10.213.2.4 bytes=100 ttl=63 rtt=-1
ttl_exceeded  10.213.2.5  2     1000       -              outcome=rkTtlExceeded type=11 from=10.213.1.2 bytes=100 ttl=64 rtt=-1
"
# Why these values:
# - ttl is what the answering kernel sent (64) less one per forwarding hop;
#   only the router's own time-exceeded message crosses no hop.
# - The reject is generated for a packet addressed to the peer itself, and
#   Linux then sends the ICMP error from the address the packet was sent to
#   (10.213.2.4), not from the interface's first address.
# - An ICMP error quotes the whole 72-byte request behind its own 28 bytes of
#   headers, hence bytes=100.
# - A dropped request waits out the time-out once per exchange; the bounds
#   only tell "waited about twice 500 ms" from "returned at once" or "hung".

[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMP sockets need root"

row=$(awk -v name="$case_name" '$1 == name' <<<"$cases")
[[ -n $row ]] || fail "unknown case [$case_name]"
read -r _ host count timeout elapsed_range rules <<<"$row"
read -r -a rules <<<"$rules"

netns_build
run_probe ip netns exec "$NS_CLIENT" "$probe" "$host" "$count" "$timeout"
check_probe_run "$count" "${rules[@]}"

if [[ $elapsed_range != - ]]; then
    low=${elapsed_range%-*} high=${elapsed_range#*-}
    ((DONE_ELAPSED_US >= low && DONE_ELAPSED_US <= high)) ||
        fail "elapsed_us: expected between $low and $high, got $DONE_ELAPSED_US"
fi
echo "outcomes of $case_name as expected; removing the namespaces"
