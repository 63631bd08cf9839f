#!/usr/bin/env bash
# The real program against an IPv6 host whose address is wider than the
# window's room for it: on a private Xvfb screen, in the client namespace
# of tests/net/netns.sh with a link of its own to the peer, which holds
# 2001:db8:1234:5678:9abc:def0:1234:5678. The window pings it in a
# continuous run over raw ICMPv6 while the system's ping to the same
# address runs beside it, so that the window's socket also reads echo
# replies it did not ask for. Read over AT-SPI (window_ipv6.py): the status
# line tells replies and nothing else, every request is answered and
# counted once, the IP Address value stays clear of the caption beside it
# (shortened: whole it would reach far beyond), and its name and tooltip
# carry the whole address.
#
#   window-ipv6.sh PATH/TO/vandrel-ping
#
# Needs root (namespaces, raw ICMPv6); exits 77, a skip for ctest, otherwise.
set -euo pipefail

app=${1:?usage: window-ipv6.sh PATH/TO/vandrel-ping}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"
# shellcheck source=SCRIPTDIR/../support/atspi-session.sh
source "$here/../support/atspi-session.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"

[[ $EUID -eq 0 ]] || skip "needs root for the network namespaces and raw ICMPv6"
[[ -x $atspi_launcher ]] || fail "$atspi_launcher is missing (at-spi2-core)"
[[ -e /proc/sys/net/ipv6 ]] || skip "the kernel has no IPv6"

host=2001:db8:1234:5678:9abc:def0:1234:5678
window_family=ip6
least_sent=10
# The window's echo requests carry 52 bytes after the IPv6 header, the
# system ping's 64: nft tells them apart by that.
own_length=52
# shellcheck source=SCRIPTDIR/beside-ping.sh
source "$here/beside-ping.sh"

# A link of its own from the client to the peer. Every address is added
# nodad, link-local ones too (the kernel's own would first wait out
# duplicate detection, and neighbour discovery with them).
ip -n "$NS_CLIENT" link add vp6 type veth peer name vp6 netns "$NS_PEER"
for ns in "$NS_CLIENT" "$NS_PEER"; do
    ip -n "$ns" link set vp6 addrgenmode none
done
ip -n "$NS_CLIENT" addr add 2001:db8:1234:5678::1/64 dev vp6 nodad
ip -n "$NS_CLIENT" addr add fe80::1/64 dev vp6 nodad
ip -n "$NS_PEER" addr add "$host/64" dev vp6 nodad
ip -n "$NS_PEER" addr add fe80::2/64 dev vp6 nodad
for ns in "$NS_CLIENT" "$NS_PEER"; do
    ip -n "$ns" link set vp6 up
done

# The window's requests, and the replies to the ping beside.
ip netns exec "$NS_CLIENT" nft -f - <<EOF
table ip6 vp_window {
    chain input {
        type filter hook input priority filter; policy accept;
        ip6 saddr $host icmpv6 type echo-reply ip6 length != $own_length counter
    }
    chain output {
        type filter hook output priority filter; policy accept;
        ip6 daddr $host icmpv6 type echo-request ip6 length $own_length counter
    }
}
EOF

run_beside_ping "$here/window_ipv6.py" "$host" "$least_sent" -6 "$host"

assert_eq "Packets Replied" "$sent" "$(figure "Packets Replied")"
assert_eq "Packets Lost" 0 "$(figure "Packets Lost")"
assert_eq "Packet Loss Ratio" 0% "$(figure "Packet Loss Ratio")"

# The status line told the peer's replies (hop limit 64, one hop) and
# nothing else of the run.
reply=$'status Ping Reply   TTL=  64\tDelay =  '
grep -q "^$reply" "$work/run.txt" || fail "the status line never told a reply from the peer"
others=$(grep '^status ' "$work/run.txt" | grep -v "^${reply}[0-9]*\$" |
    grep -vx -e 'status Pinging....' -e 'status  Ready....' || true)
[[ -z $others ]] || fail "the status line also read: $others"

# The value: whole in its name and tooltip; on screen, shortened to end
# before the caption beside it (whole, it would reach far beyond).
assert_eq "IP Address" "$host" "$(figure "IP Address")"
assert_eq "its name as read" "IP Address $host" "$(sed -n 's/^address name //p' "$work/run.txt")"
assert_eq "its tooltip" "$host" "$(sed -n 's/^address description //p' "$work/run.txt")"
read -r left width < <(sed -n 's/^address extents //p' "$work/run.txt")
next=$(sed -n 's/^next extents //p' "$work/run.txt")
[[ $left =~ ^[0-9]+$ && $width =~ ^[0-9]+$ && $next =~ ^[0-9]+$ ]] ||
    fail "no extents read: [$left] [$width] [$next]"
((left + width <= next)) || fail "IP Address reaches to $((left + width)), into the caption at $next"
((width >= (next - left) / 2)) || fail "IP Address is $width wide, less than half its room"
echo "ok: IP Address from $left to $((left + width)), the caption beside at $next"
echo "PASS"
