#!/usr/bin/env bash
# A real ICMP redirect: two Linux routers on one link with the client. The
# client's default route is the first router, which forwards the request
# back out on the same link to the second (the better first hop) and tells
# the client so with a redirect that quotes our request. The request still
# reaches the peer behind the second router, whose answer is the exchange's
# outcome: a redirect only moves the route. The answer comes back through
# the second router alone (one hop: TTL 63).
#
#   client 10.213.7.1 --+
#   router1 10.213.7.2 -+- one link (a bridge in router1)
#   router2 10.213.7.3 -+  router2 10.213.8.1 --- peer 10.213.8.2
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
c="vp-rclient-$net_suffix" r1="vp-router1-$net_suffix" r2="vp-router2-$net_suffix"
p="vp-rpeer-$net_suffix"
for ns in "$c" "$r1" "$r2" "$p"; do netns_add "$ns"; done

ip -n "$r1" link add br0 type bridge
ip -n "$r1" link set br0 up
ip -n "$c" link add vp0 type veth peer name c0 netns "$r1"
ip -n "$r2" link add vp0 type veth peer name r2 netns "$r1"
for port in c0 r2; do
    ip -n "$r1" link set "$port" master br0
    ip -n "$r1" link set "$port" up
done
ip -n "$r2" link add vp1 type veth peer name vp0 netns "$p"

ip -n "$c" addr add 10.213.7.1/24 dev vp0
ip -n "$c" link set vp0 up
ip -n "$c" route add default via 10.213.7.2
ip -n "$r1" addr add 10.213.7.2/24 dev br0
ip -n "$r1" route add 10.213.8.0/24 via 10.213.7.3
ip -n "$r2" addr add 10.213.7.3/24 dev vp0
ip -n "$r2" addr add 10.213.8.1/24 dev vp1
ip -n "$r2" link set vp0 up
ip -n "$r2" link set vp1 up
ip -n "$p" addr add 10.213.8.2/24 dev vp0
ip -n "$p" link set vp0 up
ip -n "$p" route add default via 10.213.8.1

ip netns exec "$r1" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.send_redirects=1 \
    net.ipv4.conf.br0.send_redirects=1
ip netns exec "$r2" sysctl -qw net.ipv4.ip_forward=1
# The client keeps its route: every exchange meets a redirect.
ip netns exec "$c" sysctl -qw net.ipv4.conf.all.accept_redirects=0 \
    net.ipv4.conf.vp0.accept_redirects=0
ip netns exec "$c" nft -f - <<'EOF'
table ip vp_redirect {
    chain in {
        type filter hook input priority 0; policy accept;
        icmp type redirect counter
    }
}
EOF

run=()
if [[ $as == user ]]; then
    netns_ping_group "$c" open
    run=("${as_test_user[@]}")
fi
run_probe ip netns exec "$c" "${run[@]}" "$probe" 10.213.8.2 4 1000
check_probe_run 4 outcome=rkEchoReply type=0 from=10.213.8.2 bytes=72 ttl=63 seq=+0 \
    'rtt>=0' 'rtt<=1000'

redirects=$(ip netns exec "$c" nft list chain ip vp_redirect in |
    sed -n 's/.*counter packets \([0-9]*\) .*/\1/p')
((redirects >= 1)) || fail "no redirect reached the client"
echo "PASS: 4 replies of 4 through $redirects redirect(s) ($as)"
