#!/usr/bin/env bash
# 20,000 echo exchanges with a peer that answers every one, while three
# `ping -f -s 1400` flood the client's loopback beside them: every raw ICMP
# socket on the host receives that flood. Each of our answers must be
# counted, on every path: a raw socket as root (IPv4, IPv6), the raw socket
# that the capability helper opens for an ordinary user, and the ICMP
# datagram socket of an ordinary user.
# usage: flood-beside.sh ICMP_PROBE CASE
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"

probe=$1
case_name=$2
count=20000

# name     as      host               flood
cases="
raw4       root    10.213.2.2         127.0.0.1
raw6       root    2001:db8:213:2::2  ::1
helper4    helper  10.213.2.2         127.0.0.1
helper6    helper  2001:db8:213:2::2  ::1
user4      user    10.213.2.2         127.0.0.1
"
[[ $EUID -eq 0 ]] || skip "network namespaces, raw sockets and floods need root"
row=$(awk -v name="$case_name" '$1 == name' <<<"$cases")
[[ -n $row ]] || fail "unknown case [$case_name]"
read -r _ as host flood <<<"$row"

work=$(mktemp -d)
flood_pids=()
finish() {
    local rc=$? pid
    for pid in "${flood_pids[@]}"; do
        kill -INT "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
    netns_teardown "$rc"
}
netns_build
netns_build_ipv6
trap finish EXIT
chmod 755 "$work"

run=("$probe")
case $as in
root) ;;
user)
    netns_ping_group "$NS_CLIENT" open
    run=("${as_test_user[@]}" "$probe")
    ;;
helper)
    command -v setcap >/dev/null || skip "no setcap here"
    cp "$probe" "$work/icmp-probe"
    setcap cap_net_raw+ep "$work/icmp-probe" || skip "this file system keeps no capabilities"
    netns_ping_group "$NS_CLIENT" closed
    run=("${as_test_user[@]}" "$work/icmp-probe")
    ;;
esac

# The peer's answers as they reach the client, counted before any socket.
if [[ $host == *:* ]]; then family=ip6 saddr="ip6 saddr" reply="icmpv6 type echo-reply"
else family=ip saddr="ip saddr" reply="icmp type echo-reply"; fi
ip netns exec "$NS_CLIENT" nft -f - <<EOF
table $family vp_flood {
    chain in {
        type filter hook input priority 0; policy accept;
        $saddr $host $reply counter
    }
}
EOF

for i in 1 2 3; do
    ip netns exec "$NS_CLIENT" ping -q -f -s 1400 "$flood" >"$work/flood-$i" 2>&1 &
    flood_pids+=($!)
done
sleep 0.5

# A lost answer costs a whole second: a run with many would outlast ctest.
out=$(ip netns exec "$NS_CLIENT" timeout 240 "${run[@]}" -q "$host" "$count" 1000) ||
    fail "the probe failed: $out"

for pid in "${flood_pids[@]}"; do
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
flood_pids=()
for i in 1 2 3; do
    sent=$(sed -n 's/^\([0-9]*\) packets transmitted.*/\1/p' "$work/flood-$i")
    [[ ${sent:-0} -ge 20000 ]] || fail "flood $i was not there: $(cat "$work/flood-$i")"
done

answered=$(ip netns exec "$NS_CLIENT" nft list chain "$family" vp_flood in |
    sed -n 's/.*counter packets \([0-9]*\) .*/\1/p')
[[ $answered == "$count" ]] || fail "the peer's answers that reached the client: $answered of $count"
grep -q "rkEchoReply=$count rkTimedOut=0 " <<<"$out" ||
    fail "every answer that reached the client must be counted: $out"
echo "PASS $case_name: $out"
