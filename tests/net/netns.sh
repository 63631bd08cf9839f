# shellcheck shell=bash
# A private three-namespace network for the echo tests. Sourced, not run;
# needs assert.sh. Nothing here touches the host namespace: the links are
# created directly inside the namespaces, and every sysctl and nft rule
# lives in a namespace and vanishes with it.
#
#   client  10.213.1.1 --veth-- 10.213.1.2  router  10.213.2.1 --veth-- peer
#                                                  10.213.2.2, .3, .4
#
# The peer's nft rules give each of its addresses a behaviour:
#   10.213.2.2  answers echo requests
#   10.213.2.3  drops them silently
#   10.213.2.4  rejects them with ICMP host unreachable
# and the router cuts the TTL of echo requests for 10.213.2.5 (assigned to
# nobody) to 1, so it answers time exceeded itself instead of forwarding.
#
# The unprivileged cases run as TEST_USER:TEST_GROUP with no supplementary
# groups, so that nothing but a namespace's ping_group_range decides whether
# they reach ICMP at all.

net_suffix="$$-$RANDOM" # parallel ctest runs must not share names
NS_CLIENT="vp-client-$net_suffix"
NS_ROUTER="vp-router-$net_suffix"
NS_PEER="vp-peer-$net_suffix"
netns_made=()
netns_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
netns_name_servers=() # process ids of netns_name_server
netns_files=""        # the resolver files of netns_name_server
host_sysctls_before=""
TEST_USER=nobody
TEST_GROUP=nogroup
# shellcheck disable=SC2034 # used by the scripts that source this file
as_test_user=(setpriv --reuid="$TEST_USER" --regid="$TEST_GROUP" --clear-groups)

# A kernel without IPv6 has no net.ipv6 keys; the rest are still compared.
host_sysctls() {
    { sysctl -n net.ipv4.ip_forward net.ipv4.icmp_ratelimit net.ipv4.ping_group_range \
        net.ipv6.conf.all.forwarding net.ipv6.icmp.ratelimit net.ipv4.icmp_msgs_per_sec \
        net.ipv4.icmp_msgs_burst 2>/dev/null || true; } |
        tr '\n\t' '  '
}

# EXIT trap: removes the namespaces, then checks that they are really gone,
# that no process of ours is left running in them, and that the host's own
# settings were never touched. Any leftover turns the run into a failure.
netns_teardown() { # [EXIT_STATUS]: the status to keep, when not the last command's
    local rc=${1:-$?} ns
    local -a pids
    netns_stop_name_servers
    [[ -n $netns_files ]] && rm -rf "$netns_files"
    for ns in "${netns_made[@]}"; do
        mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null || true)
        if ((${#pids[@]})); then
            printf 'FAIL: processes still running in %s: %s\n' "$ns" "${pids[*]}" >&2
            kill -KILL "${pids[@]}" 2>/dev/null || true
            rc=1
        fi
        ip netns delete "$ns" 2>/dev/null || true
    done
    local -A listed=()
    local name
    while read -r name _; do
        listed[$name]=1
    done < <(ip netns list)
    for ns in "${netns_made[@]}"; do
        if [[ -e /run/netns/$ns || -v listed[$ns] ]]; then
            printf 'FAIL: namespace %s still exists after the test\n' "$ns" >&2
            rc=1
        fi
    done
    local host_now
    host_now=$(host_sysctls)
    if [[ -n $host_sysctls_before && $host_now != "$host_sysctls_before" ]]; then
        printf 'FAIL: host forwarding/ICMP limits/ping_group_range changed from [%s] to [%s]\n' \
            "$host_sysctls_before" "$host_now" >&2
        rc=1
    fi
    exit "$rc"
}

netns_build() {
    trap netns_teardown EXIT
    # Without these the EXIT trap would not run when ctest or a user
    # interrupts the test, and the namespaces would stay behind.
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    host_sysctls_before=$(host_sysctls)

    local ns
    for ns in "$NS_CLIENT" "$NS_ROUTER" "$NS_PEER"; do
        netns_add "$ns"
    done

    ip -n "$NS_CLIENT" link add vp0 type veth peer name vp0 netns "$NS_ROUTER"
    ip -n "$NS_ROUTER" link add vp1 type veth peer name vp0 netns "$NS_PEER"

    ip -n "$NS_CLIENT" addr add 10.213.1.1/24 dev vp0
    ip -n "$NS_CLIENT" link set vp0 up
    ip -n "$NS_CLIENT" route add default via 10.213.1.2

    ip -n "$NS_ROUTER" addr add 10.213.1.2/24 dev vp0
    ip -n "$NS_ROUTER" addr add 10.213.2.1/24 dev vp1
    ip -n "$NS_ROUTER" link set vp0 up
    ip -n "$NS_ROUTER" link set vp1 up

    local host
    for host in 2 3 4; do
        ip -n "$NS_PEER" addr add "10.213.2.$host/24" dev vp0
    done
    ip -n "$NS_PEER" link set vp0 up
    ip -n "$NS_PEER" route add default via 10.213.2.1

    # The cases send ICMP errors back to back; the kernel's per-destination
    # limit would otherwise swallow the second one and turn it into a time-out.
    ip netns exec "$NS_ROUTER" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
    ip netns exec "$NS_PEER" sysctl -qw net.ipv4.icmp_ratelimit=0

    ip netns exec "$NS_PEER" nft -f - <<'EOF'
table ip vp_echo_test {
    chain input {
        type filter hook input priority filter; policy accept;
        ip daddr 10.213.2.3 icmp type echo-request drop
        ip daddr 10.213.2.4 icmp type echo-request reject with icmp type host-unreachable
    }
}
EOF
    # Mangle priority so the TTL is already 1 when the forwarding code looks at it.
    ip netns exec "$NS_ROUTER" nft -f - <<'EOF'
table ip vp_echo_test {
    chain prerouting {
        type filter hook prerouting priority mangle; policy accept;
        ip daddr 10.213.2.5 icmp type echo-request ip ttl set 1
    }
}
EOF
}

# netns_half_answering RESPONDER MS LOG: from now on 10.213.2.2 answers
# every other echo request MS ms late and lets the rest go unanswered: the
# peer's kernel is silenced, nftables drops every second request on its way
# in, and RESPONDER (delayed-echo-responder) answers the others, writing to
# LOG. Sets NETNS_RESPONDER_PID, which the caller ends.
netns_half_answering() {
    local responder=$1 ms=$2 log=$3
    ip netns exec "$NS_PEER" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    ip netns exec "$NS_PEER" nft -f - <<'EOF'
table ip vp_half {
    chain input {
        type filter hook input priority filter; policy accept;
        ip daddr 10.213.2.2 icmp type echo-request numgen inc mod 2 == 1 drop
    }
}
EOF
    ip netns exec "$NS_PEER" "$responder" "$ms" 120 >"$log" 2>&1 &
    NETNS_RESPONDER_PID=$!
    responder_ready() { grep -qx ready "$log"; }
    wait_until 10 responder_ready || fail "the responder did not start: $(cat "$log")"
}

# IPv6 beside the IPv4 addresses of netns_build, on the same links; its
# users call it after netns_build. Documentation prefixes, all added nodad
# so that they are usable at once rather than after duplicate detection;
# so are link-local addresses on every link, without which neighbour
# discovery waits for the kernel's own to pass that detection (a second):
#
#   client  2001:db8:213:1::1, fe80::1 --- 2001:db8:213:1::2, fe80::2  router
#   router  2001:db8:213:2::1, fe80::2:1 --- fe80::2:2, 2001:db8:213:2::2, ::3, ::4  peer
#
# with the behaviours of the IPv4 addresses: the peer answers at ::2, drops
# echo requests at ::3, rejects them with address unreachable at ::4, and
# the router cuts the hop limit of requests for ::5 to 1.
netns_build_ipv6() {
    ip -n "$NS_CLIENT" addr add 2001:db8:213:1::1/64 dev vp0 nodad
    ip -n "$NS_CLIENT" addr add fe80::1/64 dev vp0 nodad
    ip -n "$NS_CLIENT" -6 route add default via 2001:db8:213:1::2
    ip -n "$NS_ROUTER" addr add 2001:db8:213:1::2/64 dev vp0 nodad
    ip -n "$NS_ROUTER" addr add fe80::2/64 dev vp0 nodad
    ip -n "$NS_ROUTER" addr add 2001:db8:213:2::1/64 dev vp1 nodad
    ip -n "$NS_ROUTER" addr add fe80::2:1/64 dev vp1 nodad
    ip -n "$NS_PEER" addr add fe80::2:2/64 dev vp0 nodad
    local host
    for host in 2 3 4; do
        ip -n "$NS_PEER" addr add "2001:db8:213:2::$host/64" dev vp0 nodad
    done
    ip -n "$NS_PEER" -6 route add default via 2001:db8:213:2::1

    # IPv6's own per-destination limit on ICMP errors (the IPv4 settings of
    # netns_build hold for ICMPv6 too: the budget a second is shared).
    ip netns exec "$NS_ROUTER" sysctl -qw net.ipv6.conf.all.forwarding=1 net.ipv6.icmp.ratelimit=0
    ip netns exec "$NS_PEER" sysctl -qw net.ipv6.icmp.ratelimit=0

    ip netns exec "$NS_PEER" nft -f - <<'EOF'
table ip6 vp_echo_test {
    chain input {
        type filter hook input priority filter; policy accept;
        ip6 daddr 2001:db8:213:2::3 icmpv6 type echo-request drop
        ip6 daddr 2001:db8:213:2::4 icmpv6 type echo-request \
            reject with icmpv6 type addr-unreachable
    }
}
EOF
    ip netns exec "$NS_ROUTER" nft -f - <<'EOF'
table ip6 vp_echo_test {
    chain prerouting {
        type filter hook prerouting priority mangle; policy accept;
        ip6 daddr 2001:db8:213:2::5 icmpv6 type echo-request ip6 hoplimit set 1
    }
}
EOF
}

# A namespace with nothing but loopback, removed with the others by the EXIT
# trap that netns_build sets; so not before netns_build has begun.
netns_add() { # NAME
    ip netns add "$1"
    netns_made+=("$1")
    ip -n "$1" link set lo up
}

# ping_group_range is kept per network namespace: "open" lets TEST_GROUP,
# and no other group, open ICMP datagram sockets in NS; "closed" lets nobody.
# A fresh namespace starts closed on most kernels, but the cases must not
# depend on that.
netns_ping_group() { # NS open|closed
    local range gid
    case $2 in
    open)
        gid=$(getent group "$TEST_GROUP" | cut -d: -f3)
        [[ -n $gid ]] || fail "no group $TEST_GROUP on this machine"
        range="$gid $gid"
        ;;
    closed) range="1 0" ;;
    *) fail "ping_group_range: unknown setting [$2]" ;;
    esac
    ip netns exec "$1" sysctl -qw net.ipv4.ping_group_range="$range"
}

# netns_build_redirecting: two Linux routers on one link with a client, for
# real ICMP redirects. The client's default route is the first router,
# which forwards requests for the peer back out on the same link to the
# second (the better first hop) and tells the client so with a redirect
# quoting the request; the client keeps its route, so that each exchange
# can meet one (the router spaces them out). Counts the redirects that
# reach the client: netns_redirects_counted. Sets NS_REDIRECTED, the
# client's namespace.
#
#   client 10.213.7.1 --+
#   router1 10.213.7.2 -+- one link (a bridge in router1)
#   router2 10.213.7.3 -+  router2 10.213.8.1 --- peer 10.213.8.2
netns_build_redirecting() {
    local c="vp-rclient-$net_suffix" r1="vp-router1-$net_suffix" r2="vp-router2-$net_suffix"
    local p="vp-rpeer-$net_suffix" ns port
    for ns in "$c" "$r1" "$r2" "$p"; do netns_add "$ns"; done
    NS_REDIRECTED=$c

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
}

netns_redirects_counted() {
    ip netns exec "$NS_REDIRECTED" nft list chain ip vp_redirect in |
        sed -n 's/.*counter packets \([0-9]*\) .*/\1/p'
}

# netns_name_server ADDRESS LOG MODE [SECONDS IPV4]: a name server of the
# tests' own (tests/support/name-server.py, MODE and the rest its own) on
# UDP port 53 of ADDRESS, an address of the peer given to it for this, one
# line per query in LOG. netns_resolving runs a command that asks it; the
# EXIT trap of netns_build ends it.
netns_name_server() {
    local address=$1 log=$2
    shift 2
    if [[ -z $netns_files ]]; then
        netns_files=$(mktemp -d)
        chmod 755 "$netns_files" # the resolver reads it as whoever runs the program
    fi
    printf 'nameserver %s\n' "$address" >"$netns_files/resolv-$address.conf"
    ip -n "$NS_PEER" addr add "$address/24" dev vp0
    ip netns exec "$NS_PEER" /usr/bin/python3 "$netns_here/../support/name-server.py" \
        "$address" 600 "$@" >"$log" 2>&1 &
    netns_name_servers+=($!)
    name_server_ready() { grep -qx ready "$log"; }
    wait_until 10 name_server_ready || fail "the name server did not start: $(cat "$log")"
}

# netns_resolving ADDRESS COMMAND...: COMMAND in the client namespace with
# the name server of netns_name_server on ADDRESS as its only one: in a
# mount namespace of its own, /etc/resolv.conf is a file of the test's,
# mounted over the host's, which stays as it was. The resolver's defaults
# hold (5 s a try, 2 tries: a silent server holds a lookup 10 s).
netns_resolving() {
    local conf=$netns_files/resolv-$1.conf
    shift
    [[ -f $conf ]] || fail "no name server of netns_name_server on that address: $conf"
    # shellcheck disable=SC2016 # expanded by the inner shell
    ip netns exec "$NS_CLIENT" unshare --mount --propagation private \
        sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' "$conf" "$@"
}

# netns_stop_name_servers: ends every name server of netns_name_server.
netns_stop_name_servers() {
    local pid
    for pid in "${netns_name_servers[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    netns_name_servers=()
}

# netns_queries LOG NAME [TYPE]: how many queries for NAME (of TYPE, A
# unless given) the name server writing LOG has received.
netns_queries() {
    awk -v name="$2" -v type="${3:-A}" '$2 == name && $3 == type { n++ } END { print n + 0 }' "$1"
}
