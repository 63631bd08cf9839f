# shellcheck shell=bash
# A private three-namespace IPv6 network for the Windows tests. Sourced, not
# run; needs assert.sh. Nothing here touches the host namespace: the links
# are created inside the namespaces, and every sysctl and nft rule lives in a
# namespace and vanishes with it.
#
#   client  2001:db8:213:1::1 --vp0-- 2001:db8:213:1::2  router
#           (vp0)                     fe80::1 (vp0), 2001:db8:213:2::1 (vp1)
#                                           --vp0-- peer 2001:db8:213:2::2, ::3, ::4
#
# The peer's nft rules give each of its addresses a behaviour:
#   2001:db8:213:2::2  answers echo requests
#   2001:db8:213:2::3  drops them silently
#   2001:db8:213:2::4  rejects them with ICMPv6 address unreachable
# fe80::1 is the router's link-local address on the client's link, reached
# only with a zone. The client's nft counters (NS6_CLIENT, table ip6 vp6)
# count the ICMPv6 echo requests it sends.

ns6_suffix="$$-$RANDOM" # parallel ctest runs must not share names
NS6_CLIENT="vp6-client-$ns6_suffix"
NS6_ROUTER="vp6-router-$ns6_suffix"
NS6_PEER="vp6-peer-$ns6_suffix"
# shellcheck disable=SC2034 # used by the scripts that source this file
NS6_LIVE=2001:db8:213:2::2 NS6_SILENT=2001:db8:213:2::3 NS6_REJECTING=2001:db8:213:2::4
# shellcheck disable=SC2034
NS6_LINK_LOCAL=fe80::1
ns6_made=()
ns6_host_before=""

ns6_host_sysctls() {
    sysctl -n net.ipv6.conf.all.forwarding net.ipv6.icmp.ratelimit net.ipv4.ping_group_range |
        tr '\n\t' '  '
}

# EXIT trap: removes the namespaces, then checks that they are gone, that no
# process of ours is left running in them, and that the host's own settings
# were never touched. Any leftover turns the run into a failure.
ns6_teardown() { # [EXIT_STATUS]: the status to keep, when not the last command's
    local rc=${1:-$?} ns
    local -a pids
    for ns in "${ns6_made[@]}"; do
        mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null || true)
        if ((${#pids[@]})); then
            printf 'FAIL: processes still running in %s: %s\n' "$ns" "${pids[*]}" >&2
            kill -KILL "${pids[@]}" 2>/dev/null || true
            rc=1
        fi
        ip netns delete "$ns" 2>/dev/null || true
    done
    for ns in "${ns6_made[@]}"; do
        if [[ -e /run/netns/$ns ]] || ip netns list | grep -qw -- "$ns"; then
            printf 'FAIL: namespace %s still exists after the test\n' "$ns" >&2
            rc=1
        fi
    done
    local now
    now=$(ns6_host_sysctls)
    if [[ -n $ns6_host_before && $now != "$ns6_host_before" ]]; then
        printf 'FAIL: host IPv6 forwarding/ICMPv6 rate limit/ping_group_range changed from [%s] to [%s]\n' \
            "$ns6_host_before" "$now" >&2
        rc=1
    fi
    exit "$rc"
}

ns6_build() {
    trap ns6_teardown EXIT
    # Without these the EXIT trap would not run when ctest or a user
    # interrupts the test, and the namespaces would stay behind.
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    ns6_host_before=$(ns6_host_sysctls)

    local ns
    for ns in "$NS6_CLIENT" "$NS6_ROUTER" "$NS6_PEER"; do
        ip netns add "$ns"
        ns6_made+=("$ns")
        ip -n "$ns" link set lo up
    done
    ip -n "$NS6_CLIENT" link add vp0 type veth peer name vp0 netns "$NS6_ROUTER"
    ip -n "$NS6_ROUTER" link add vp1 type veth peer name vp0 netns "$NS6_PEER"

    # nodad: usable at once, without a second of duplicate detection.
    ip -n "$NS6_CLIENT" addr add 2001:db8:213:1::1/64 dev vp0 nodad
    ip -n "$NS6_ROUTER" addr add 2001:db8:213:1::2/64 dev vp0 nodad
    ip -n "$NS6_ROUTER" addr add fe80::1/64 dev vp0 nodad
    ip -n "$NS6_ROUTER" addr add 2001:db8:213:2::1/64 dev vp1 nodad
    local host
    for host in 2 3 4; do
        ip -n "$NS6_PEER" addr add "2001:db8:213:2::$host/64" dev vp0 nodad
    done
    for ns in "$NS6_CLIENT" "$NS6_PEER"; do
        ip -n "$ns" link set vp0 up
    done
    ip -n "$NS6_ROUTER" link set vp0 up
    ip -n "$NS6_ROUTER" link set vp1 up
    ip -n "$NS6_CLIENT" -6 route add default via 2001:db8:213:1::2
    ip -n "$NS6_PEER" -6 route add default via 2001:db8:213:2::1

    ip netns exec "$NS6_ROUTER" sysctl -qw net.ipv6.conf.all.forwarding=1 net.ipv6.icmp.ratelimit=0
    ip netns exec "$NS6_PEER" sysctl -qw net.ipv6.icmp.ratelimit=0

    ip netns exec "$NS6_PEER" nft -f - <<'EOF'
table ip6 vp_echo6_test {
    chain input {
        type filter hook input priority filter; policy accept;
        ip6 daddr 2001:db8:213:2::3 icmpv6 type echo-request drop
        ip6 daddr 2001:db8:213:2::4 icmpv6 type echo-request reject with icmpv6 type addr-unreachable
    }
}
EOF
    ip netns exec "$NS6_CLIENT" nft -f - <<'EOF'
table ip6 vp6 {
    chain out {
        type filter hook output priority 0; policy accept;
        icmpv6 type echo-request counter
    }
}
EOF
}

# The ICMPv6 echo requests the client has sent so far.
ns6_requests_sent() {
    ip netns exec "$NS6_CLIENT" nft list chain ip6 vp6 out |
        sed -n 's/.*icmpv6 type echo-request counter packets \([0-9]*\) .*/\1/p'
}

# Checks with the system's ping that each peer behaves as above, so that a
# test's own outcomes can be laid at its own door.
ns6_check_peers() {
    local out
    out=$(ip netns exec "$NS6_CLIENT" ping -6 -n -c 1 -W 3 "$NS6_LIVE" 2>&1) ||
        fail "the live peer does not answer ping: $out"
    out=$(ip netns exec "$NS6_CLIENT" ping -6 -n -c 1 -W 1 "$NS6_SILENT" 2>&1) &&
        fail "the silent peer answers ping: $out"
    [[ $out != *nreachable* ]] || fail "the silent peer rejects: $out"
    out=$(ip netns exec "$NS6_CLIENT" ping -6 -n -c 1 -W 3 "$NS6_REJECTING" 2>&1) &&
        fail "the rejecting peer answers ping: $out"
    [[ $out == *"From $NS6_REJECTING"*"Destination unreachable: Address unreachable"* ]] ||
        fail "the rejecting peer does not reject: $out"
    out=$(ip netns exec "$NS6_CLIENT" ping -6 -n -c 1 -W 3 "$NS6_LINK_LOCAL%vp0" 2>&1) ||
        fail "the router's link-local address does not answer ping: $out"
    echo "ok: the peers answer, keep silent and reject as set up; the router answers on its link-local address"
}
