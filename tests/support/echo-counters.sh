# shellcheck shell=bash
# nftables counters in a network namespace: every echo request its stack
# sends, loopback included, and every echo reply that arrives, over IPv4
# and over IPv6. Sourced, not run.

# load_echo_counters NAMESPACE
load_echo_counters() {
    local family protocol rules=""
    for family in ip ip6; do
        protocol=icmp
        [[ $family == ip ]] || protocol=icmpv6
        rules+="
table $family vp {
    chain out {
        type filter hook output priority 0; policy accept;
        $protocol type echo-request counter
    }
    chain in {
        type filter hook input priority 0; policy accept;
        $protocol type echo-reply counter
    }
}"
    done
    ip netns exec "$1" nft -f - <<<"$rules"
}

# echo_counted NAMESPACE out|in echo-request|echo-reply [ip|ip6]: the
# packet count, over IPv4 unless ip6 is given.
echo_counted() {
    local family=${4:-ip} protocol=icmp
    [[ $family == ip ]] || protocol=icmpv6
    ip netns exec "$1" nft list chain "$family" vp "$2" |
        sed -n "s/.*$protocol type $3 counter packets \([0-9]*\) .*/\1/p"
}
