#!/usr/bin/env bash
# Echo exchanges among ICMP traffic that no exchange asked for: the system's
# ping beside the probe, a flood, a host that answers too late, port
# unreachables drawn by UDP noise, our own request on loopback. The probe
# runs in the client namespace of netns.sh; an exchange's outcome must be
# its own answer or its time-out, whatever else arrives.
# usage: stray-traffic.sh PATH_TO_ICMP_PROBE PATH_TO_DELAYED_RESPONDER CASE
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"

probe=$1
responder=$2
case_name=$3

# as: root over a raw socket, or user (TEST_USER over the ICMP datagram
# socket that the client's ping_group_range opens).
# beside: the traffic running while the probe runs:
#   ping:HOST   the system's ping, a request every 10 ms, in the client
#   flood:HOST  ping -f in the client, 50 requests kept in flight, over a
#               link from the router to the client cut to 1 Mbit/s
#   udp:HOST    UDP datagrams from the client to a closed port of HOST
#   slow:MS     every echo request to the peer answered MS late (the peer's
#               kernel silenced, delayed-echo-responder answering)
#   deaf        the client's kernel ignores echo requests; what is beside
#               is the probe's own request on loopback
# stray: the least number of ICMP messages that the client must have
# received during the run beyond the exchanges' own answers, so that a
# pass shows the traffic beside was really there.
# expected: the rules of every outcome line; "timed-out" stands for a
# time-out's record, and then the run must also have waited out each
# exchange's time-out, no less and not much more.
# name               as    host        count timeout_ms beside           stray expected
cases="
loopback_ping        root  10.213.2.3  3     500        ping:127.0.0.1   20    timed-out
peer_ping            root  10.213.2.3  3     500        ping:10.213.2.2  20    timed-out
flood                root  10.213.2.3  3     500        flood:10.213.2.2 100   timed-out
flood_peer           root  10.213.2.2  5     1000       flood:10.213.2.2 20    outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=63 seq=+0 rtt>=0 rtt<=1000
slow_peer            root  10.213.2.2  3     500        slow:700         2     timed-out
udp_noise            root  10.213.2.3  3     500        udp:10.213.2.2   20    timed-out
reject_ping          root  10.213.2.4  4     1000       flood:10.213.2.4 20    outcome=rkUnreachable type=3 from=10.213.2.4 bytes=100 ttl=63 rtt=-1 seq=+0
deaf_loopback        root  127.0.0.1   3     500        deaf             3     timed-out
user_slow_peer       user  10.213.2.2  3     500        slow:700         2     timed-out
user_peer_ping       user  10.213.2.3  3     500        ping:10.213.2.2  20    timed-out
"
timed_out="outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1"
# Why these values:
# - A reply from the peer crossed the router (ttl 64 less one); an
#   unreachable quotes the whole 72-byte request behind 28 bytes of headers.
# - A 700 ms answer to a 500 ms exchange reaches the client 200 ms into the
#   next exchange: every exchange but the last meets the answer to the one
#   before, and the last one's answer comes after the run.
# - Behind the flood's queue each of our answers comes after a few dozen of
#   the flood's, also in reject_ping, whose unreachables are told from ours
#   by what they quote (the flood's requests are 84 bytes long, ours 72).
# - A time-out's record carries the next sequence number. Each exchange
#   waits its whole time-out, however many messages it passes over; the
#   bounds allow 2% less (millisecond ticks) and 100 ms more per exchange
#   (a busy machine), and tell "waited" from "returned early" or "waited
#   again after each stray message" (which never ends beside a ping).

[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMP sockets need root"

row=$(awk -v name="$case_name" '$1 == name' <<<"$cases")
[[ -n $row ]] || fail "unknown case [$case_name]"
read -r _ as host count timeout beside stray expected <<<"$row"
[[ $expected == timed-out ]] && expected=$timed_out

# Every background process is ended by its id, and must be gone before the
# namespaces are checked for leftovers.
beside_pids=()
stop_beside() {
    local pid
    for pid in "${beside_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    beside_pids=()
}
# Polls COMMAND every 50 ms for up to SECONDS.
wait_for() { # SECONDS COMMAND...
    local tries=$(($1 * 20))
    shift
    until "$@"; do
        ((--tries > 0)) || return 1
        sleep 0.05
    done
}
log=$(mktemp)
netns_build
trap 'rc=$?; stop_beside; rm -f "$log"; netns_teardown "$rc"' EXIT
# A flood of rejected requests would use up the peer's budget of ICMP
# errors (1000 a second by default), and our own unreachables would then
# never be sent. Kept in the namespace, like the rest of its settings, on
# kernels that keep the budget per namespace (since 6.2); on older ones the
# setting is the whole machine's, and is put back at once.
budget_before=$(sysctl -n net.ipv4.icmp_msgs_per_sec net.ipv4.icmp_msgs_burst | tr '\n' ' ')
ip netns exec "$NS_PEER" sysctl -qw net.ipv4.icmp_msgs_per_sec=1000000000 \
    net.ipv4.icmp_msgs_burst=1000000000
if [[ $(sysctl -n net.ipv4.icmp_msgs_per_sec net.ipv4.icmp_msgs_burst | tr '\n' ' ') != "$budget_before" ]]; then
    read -r per_sec burst <<<"$budget_before"
    sysctl -qw net.ipv4.icmp_msgs_per_sec="$per_sec" net.ipv4.icmp_msgs_burst="$burst"
    [[ $case_name != reject_ping ]] || skip "this kernel keeps the ICMP error budget for the whole machine"
fi

# Every ICMP message that the client's stack takes in, loopback included:
# all of them reach a raw socket.
ip netns exec "$NS_CLIENT" nft -f - <<'EOF'
table ip vp_stray {
    chain input {
        type filter hook input priority filter; policy accept;
        meta l4proto icmp counter
    }
}
EOF
icmp_received() {
    ip netns exec "$NS_CLIENT" nft list chain ip vp_stray input |
        sed -n 's/.*counter packets \([0-9]*\) .*/\1/p'
}

runner=(ip netns exec "$NS_CLIENT")
if [[ $as == user ]]; then
    netns_ping_group "$NS_CLIENT" open
    runner+=("${as_test_user[@]}")
fi

before=$(icmp_received)
traffic_flows() { (($(icmp_received) >= before + 5)); }
case $beside in
ping:* | flood:*)
    # The run's own user pings beside it, so that for the user the system
    # must keep two sockets' answers apart.
    interval=(-i 0.01)
    if [[ $beside == flood:* ]]; then
        # Unqueued, a veth hands each answer over within the system call
        # that sent its request, and the flood's answers would never come
        # between a request of ours and its answer. On a link that the
        # flood fills they do: ours waits behind theirs, as it would on a
        # congested real link. The queue holds far more than the flood
        # keeps in flight, so it drops nothing.
        ip netns exec "$NS_ROUTER" tc qdisc add dev vp0 root tbf rate 1mbit burst 1600 limit 200kb
        interval=(-f -l 50)
    fi
    "${runner[@]}" ping -q "${interval[@]}" "${beside#*:}" >"$log" 2>&1 &
    beside_pids+=($!)
    wait_for 10 traffic_flows || fail "no traffic from ping beside: $(cat "$log")"
    ;;
udp:*)
    # Unconnected, so the port unreachables raise no error here.
    ip netns exec "$NS_CLIENT" /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
while True:
    s.sendto(b"noise", (sys.argv[1], 9))
    time.sleep(0.005)' "${beside#*:}" >"$log" 2>&1 &
    beside_pids+=($!)
    wait_for 10 traffic_flows || fail "no port unreachables for the UDP noise: $(cat "$log")"
    ;;
slow:*)
    ip netns exec "$NS_PEER" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    ip netns exec "$NS_PEER" "$responder" "${beside#*:}" 120 >"$log" 2>&1 &
    beside_pids+=($!)
    responder_ready() { grep -qx ready "$log"; }
    wait_for 10 responder_ready || fail "the responder did not start: $(cat "$log")"
    ;;
deaf)
    ip netns exec "$NS_CLIENT" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    ;;
*) fail "unknown traffic beside [$beside]" ;;
esac

before=$(icmp_received)
# A probe that never stops waiting ends here, not at ctest's limit.
run_probe "${runner[@]}" timeout 60 "$probe" "$host" "$count" "$timeout"
after=$(icmp_received)
stop_beside

read -r -a rules <<<"$expected"
check_probe_run "$count" "${rules[@]}"

if [[ $expected == "$timed_out" ]]; then
    low=$((count * timeout * 980)) high=$((count * (timeout + 100) * 1000))
    ((DONE_ELAPSED_US >= low && DONE_ELAPSED_US <= high)) ||
        fail "elapsed_us: expected between $low and $high, got $DONE_ELAPSED_US"
    echo "ok: elapsed_us = $DONE_ELAPSED_US"
fi

answers=$(grep -c -v -e '^outcome=rkTimedOut ' -e '^done ' <<<"$PROBE_OUT" || true)
others=$((after - before - answers))
((others >= stray)) ||
    fail "only $others ICMP messages beside the exchanges' own arrived during the run, expected $stray or more"
echo "ICMP messages passed over during the run: $others"
echo "outcomes of $case_name as expected; removing the namespaces"
