# shellcheck shell=bash
# nftables counters in a network namespace: every echo request its stack
# sends, loopback included, and every echo reply that arrives. Sourced, not
# run.

# load_echo_counters NAMESPACE
load_echo_counters() {
    ip netns exec "$1" nft -f - <<'NFT'
table ip vp {
    chain out {
        type filter hook output priority 0; policy accept;
        icmp type echo-request counter
    }
    chain in {
        type filter hook input priority 0; policy accept;
        icmp type echo-reply counter
    }
}
NFT
}

# echo_counted NAMESPACE out|in echo-request|echo-reply: the packet count.
echo_counted() {
    ip netns exec "$1" nft list chain ip vp "$2" |
        sed -n "s/.*icmp type $3 counter packets \([0-9]*\) .*/\1/p"
}
