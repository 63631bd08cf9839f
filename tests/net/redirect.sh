#!/usr/bin/env bash
# A real ICMP redirect (netns_build_redirecting): the request still
# reaches the peer behind the second router, whose answer is the exchange's
# outcome, as a redirect only moves the route. The answer comes back
# through the second router alone (one hop: TTL 63).
#
# usage: redirect.sh ICMP_PROBE root|user
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"

probe=$1
as=$2
[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMP sockets need root"
[[ $as == root || $as == user ]] || fail "unknown case [$as]"

trap netns_teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
host_sysctls_before=$(host_sysctls)
netns_build_redirecting
c=$NS_REDIRECTED

run=()
if [[ $as == user ]]; then
    netns_ping_group "$c" open
    run=("${as_test_user[@]}")
fi
run_probe ip netns exec "$c" "${run[@]}" "$probe" 10.213.8.2 4 1000
check_probe_run 4 outcome=rkEchoReply type=0 from=10.213.8.2 bytes=72 ttl=63 seq=+0 \
    'rtt>=0' 'rtt<=1000'

redirects=$(netns_redirects_counted)
((redirects >= 1)) || fail "no redirect reached the client"
echo "PASS: 4 replies of 4 through $redirects redirect(s) ($as)"
