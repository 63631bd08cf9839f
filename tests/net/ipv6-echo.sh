#!/usr/bin/env bash
# Echo exchanges over IPv6 between the namespaces of netns.sh (with
# netns_build_ipv6): one case per way an exchange can end, as root over a
# raw ICMPv6 socket and as an ordinary user over the ICMPv6 datagram socket,
# also among traffic that no exchange asked for; the requests as they reach
# the peer; and which host texts go over IPv6, which over IPv4.
# usage: ipv6-echo.sh PATH_TO_ICMP_PROBE PATH_TO_ICMPV6_PEER CASE
#   CASE: a row of the table below, requests, user_requests, names, literals
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"

probe=$1
peer_program=$2
case_name=$3

client=2001:db8:213:1::1
router=2001:db8:213:1::2
live=2001:db8:213:2::2
silent=2001:db8:213:2::3
rejecting=2001:db8:213:2::4
cut=2001:db8:213:2::5

reply="outcome=rkEchoReply type=129 from=$live bytes=92 ttl=63 rtt>=0 rtt<=1000 seq=+0"
slow_reply="outcome=rkEchoReply type=129 from=$live bytes=92 ttl=63 rtt>=30 rtt<=1000 seq=+0"
loop="outcome=rkEchoReply type=129 from=::1 bytes=92 ttl=64 rtt>=0 rtt<=1000 seq=+0"
unreachable="outcome=rkUnreachable type=1 from=$rejecting bytes=140 ttl=63 rtt=-1 seq=+0"
exceeded="outcome=rkTtlExceeded type=3 from=$router bytes=140 ttl=64 rtt=-1 seq=+0"
refused="exception=EIdInvalidSocket message=Cannot allocate socket."

# as: root over a raw socket, or TEST_USER with the client's
# ping_group_range open or closed.
# beside: what runs while the probe runs (- for nothing; a comma between two):
#   ping:HOST   the system's ping -6, a request every 10 ms, in the client
#   flood:HOST  ping -6 -f in the client, 50 requests in flight, over a link
#               from the router to the client cut to 1 Mbit/s
#   slow:MS     every echo request to the peer answered MS late (its kernel
#               silenced, icmpv6-peer answering)
# stray: the least number of ICMPv6 messages the client must have received
# during the run beyond the exchanges' own answers, so that a pass shows
# the traffic beside was really there.
# expected: the rules every outcome line obeys, "timed-out" for a time-out's
# record and a run that waited out each time-out, or the one line that a
# refused run prints.
# name              as     host        count timeout_ms beside       stray expected
cases="
reply               root   $live       3     1000       -            0     $reply
dropped             root   $silent     2     500        -            0     timed-out
unreachable         root   $rejecting  2     1000       -            0     $unreachable
hop_limit           root   $cut        2     1000       -            0     $exceeded
loopback            root   ::1         3     1000       -            3     $loop
user_loopback       open   ::1         3     1000       -            0     $loop
user_reply          open   $live       3     1000       -            0     $reply
user_dropped        open   $silent     2     500        -            0     timed-out
user_unreachable    open   $rejecting  2     1000       -            0     $unreachable
user_hop_limit      open   $cut        2     1000       -            0     $exceeded
user_refused        closed ::1         1     1000       -            0     $refused
ping_dropped        root   $silent     3     500        ping:$live   20    timed-out
ping_reply          root   $live       5     1000       slow:30,ping:$live 10 $slow_reply
flood_loopback      root   ::1         5     1000       flood:::1    20    $loop
flood_dropped       root   $silent     3     500        flood:$live  100   timed-out
flood_reply         root   $live       5     1000       flood:$live  20    $reply
reject_dropped      root   $silent     3     500        ping:$rejecting 20 timed-out
slow_peer           root   $live       3     500        slow:700     2     timed-out
user_ping_dropped   open   $silent     3     500        ping:$live   20    timed-out
user_ping_reply     open   $live       5     1000       slow:30,ping:$live 10 $slow_reply
user_slow_peer      open   $live       3     500        slow:700     2     timed-out
"
timed_out="outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1"
# Why these values:
# - An echo reply is 40 bytes of IPv6 header and the 52-byte message sent.
#   An error adds its own 8 bytes and quotes the whole request, IPv6 header
#   included (RFC 4443 quotes as much as fits in 1280 bytes): 140.
# - The hop limit is what the answering kernel sent (64) less one per
#   forwarding hop; the router's own time exceeded crosses none. The
#   datagram socket reads errors from its error queue, with the same hop
#   limit.
# - The reject answers for an address of the peer's own, and Linux sends the
#   error from the address the request went to; the router sends time
#   exceeded from its address on the link the request came in by.
# - An error's own header holds no sequence number: the record reads the
#   zeroes there. A time-out's record carries the next sequence number, and
#   no address was read: the record keeps IPv4's empty address.
# - On loopback the raw socket also reads each request going out (3 here)
#   and passes it over.
# - Each time-out waits out its whole time-out, however much else arrives;
#   the bounds allow 2% less (millisecond ticks) and 100 ms more per
#   exchange. A 700 ms answer to a 500 ms exchange reaches the client
#   during the next exchange, which passes it over.
# - Beside a ping to the rejecting address, each exchange with the silent
#   one passes over errors that quote another program's request.
# - Next to a ping, answers that come at once leave it no time to come
#   between a request and its answer: there the peer answers 30 ms late,
#   and ping's answers (as late) arrive during each exchange.
# - ping_group_range also decides who opens ICMPv6 datagram sockets.

[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMPv6 sockets need root"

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
work=$(mktemp -d)
chmod 755 "$work"
netns_build
netns_build_ipv6
trap 'rc=$?; stop_beside; rm -rf "$work"; netns_teardown "$rc"' EXIT

# Runs the probe with its arguments in the client namespace, as root or as
# TEST_USER, and leaves the probe's process id in PROBE_PID: the identifier
# its requests must carry is its low 16 bits.
run_in_client() { # AS PROBE_ARGS...
    local -a runner=(ip netns exec "$NS_CLIENT")
    [[ $1 == root ]] || runner+=("${as_test_user[@]}")
    shift
    # sh writes its own id and becomes the probe: the same process.
    # shellcheck disable=SC2016 # expanded by the inner sh
    run_probe "${runner[@]}" timeout 60 sh -c 'echo "pid=$$" >&2 && exec "$@"' sh "$probe" "$@"
    [[ $PROBE_ERR =~ ^pid=([0-9]+) ]] || fail "no process id from the probe: [$PROBE_ERR]"
    PROBE_PID=${BASH_REMATCH[1]}
    PROBE_ERR=${PROBE_ERR#"pid=$PROBE_PID"}
}

check_outcomes() { # COUNT TIMEOUT_MS EXPECTED
    if [[ $3 == exception=* ]]; then
        assert_eq "exit status" 1 "$PROBE_RC"
        assert_eq "stdout" "$3" "$PROBE_OUT"
        return
    fi
    local -a rules
    read -r -a rules <<<"${3/#timed-out/$timed_out}"
    check_probe_run "$1" "${rules[@]}"
    if [[ $3 == timed-out ]]; then
        local low=$(($1 * $2 * 980)) high=$(($1 * ($2 + 100) * 1000))
        ((DONE_ELAPSED_US >= low && DONE_ELAPSED_US <= high)) ||
            fail "elapsed_us: expected between $low and $high, got $DONE_ELAPSED_US"
        echo "ok: elapsed_us = $DONE_ELAPSED_US"
    fi
}

# Every ICMPv6 message the client's stack takes in, loopback included (but
# not neighbour discovery): all of them reach a raw ICMPv6 socket.
count_icmpv6() {
    ip netns exec "$NS_CLIENT" nft -f - <<'EOF'
table ip6 vp_stray {
    chain input {
        type filter hook input priority filter; policy accept;
        icmpv6 type { echo-request, echo-reply, destination-unreachable, packet-too-big,
                      time-exceeded, parameter-problem } counter
    }
}
EOF
}
icmpv6_received() {
    ip netns exec "$NS_CLIENT" nft list chain ip6 vp_stray input |
        sed -n 's/.*counter packets \([0-9]*\) .*/\1/p'
}

start_beside() { # AS WHAT
    local -a runner=(ip netns exec "$NS_CLIENT")
    [[ $1 == root ]] || runner+=("${as_test_user[@]}")
    local before log=$work/beside-${#beside_pids[@]}.log
    before=$(icmpv6_received)
    traffic_flows() { (($(icmpv6_received) >= before + 5)); }
    case $2 in
    ping:* | flood:*)
        # The run's own user pings beside it, so that for the user the
        # system must keep two sockets' answers apart.
        local -a interval=(-i 0.01)
        if [[ $2 == flood:* ]]; then
            # On a link the flood fills, our answer waits behind the
            # flood's, as on a congested real link (see stray-traffic.sh).
            ip netns exec "$NS_ROUTER" tc qdisc add dev vp0 root tbf rate 1mbit burst 1600 \
                limit 200kb
            interval=(-f -l 50)
        fi
        "${runner[@]}" ping -6 -q "${interval[@]}" "${2#*:}" >"$log" 2>&1 &
        beside_pids+=($!)
        wait_for 10 traffic_flows || fail "no traffic from ping beside: $(cat "$log")"
        ;;
    slow:*)
        ip netns exec "$NS_PEER" sysctl -qw net.ipv6.icmp.echo_ignore_all=1
        start_peer "${2#*:}"
        ;;
    *) fail "unknown traffic beside [$2]" ;;
    esac
}

# icmpv6-peer in the peer namespace, logging to $work/peer.log; answering
# each request MS late when given.
start_peer() { # [MS]
    ip netns exec "$NS_PEER" "$peer_program" "$@" >"$work/peer.log" &
    beside_pids+=($!)
    peer_ready() { grep -qx ready "$work/peer.log"; }
    wait_for 10 peer_ready || fail "icmpv6-peer did not start: $(cat "$work/peer.log")"
}

check_row() {
    local row as host count timeout beside stray expected
    row=$(awk -v name="$case_name" '$1 == name' <<<"$cases")
    [[ -n $row ]] || fail "unknown case [$case_name]"
    read -r _ as host count timeout beside stray expected <<<"$row"

    [[ $as == root ]] || netns_ping_group "$NS_CLIENT" "$as"
    count_icmpv6
    local what
    if [[ $beside != - ]]; then
        for what in ${beside//,/ }; do
            start_beside "$as" "$what"
        done
    fi
    local before after answers others
    before=$(icmpv6_received)
    run_in_client "$as" "$host" "$count" "$timeout"
    after=$(icmpv6_received)
    stop_beside
    check_outcomes "$count" "$timeout" "$expected"

    answers=$(grep '^outcome=' <<<"$PROBE_OUT" | grep -c -v '^outcome=rkTimedOut ' || true)
    others=$((after - before - answers))
    ((others >= stray)) ||
        fail "only $others ICMPv6 messages besides the exchanges' own arrived, not $stray or more"
    echo "ICMPv6 messages passed over during the run: $others"
}

# The requests as the peer receives them: an echo request (128, code 0)
# from the client, sent with hop limit 128 and so arriving with 127 after
# the router, carrying the probe's identifier and sequence numbers 0.., the
# send tick at 8..11 (read by the peer within the time-out after it was
# written; the clock is the machine's), zeroes at 12..19 and 32 bytes of
# 0x45, under a checksum that holds.
check_requests() { # AS
    local count=4 timeout=1000 log=$work/peer.log
    [[ $1 == root ]] || netns_ping_group "$NS_CLIENT" "$1"
    start_peer

    run_in_client "$1" "$live" "$count" "$timeout"
    # The reply may reach the probe before the peer has written its line.
    logged() { (($(grep -c "^from=.* to=$live " "$log") >= count)); }
    wait_for 5 logged || true
    stop_beside
    local -a lines
    mapfile -t lines < <(grep "^from=.* to=$live " "$log" || true)
    check_outcomes "$count" "$timeout" "$reply"

    local payload i id=$((PROBE_PID & 0xFFFF)) last=0
    payload=0000000000000000$(printf '45%.0s' {1..32})
    ((${#lines[@]} == count)) ||
        fail "the peer logged ${#lines[@]} requests, expected $count: $(cat "$log")"
    local line_re="^from=$client to=$live hoplimit=127 type=128 code=0 id=$id seq=([0-9]+)"
    line_re+=" bytes=52 stamp=([0-9]+) tick=([0-9]+) rest=$payload checksum=ok$"
    for ((i = 0; i < count; i++)); do
        [[ ${lines[i]} =~ $line_re ]] ||
            fail "request $i: [${lines[i]}] does not match [$line_re]"
        local seq=${BASH_REMATCH[1]} stamp=${BASH_REMATCH[2]} tick=${BASH_REMATCH[3]}
        assert_eq "request $i sequence number" "$i" "$seq"
        ((((tick - stamp) & 0xFFFFFFFF) <= timeout)) ||
            fail "request $i: stamp $stamp is not a tick shortly before its arrival at $tick"
        ((stamp >= last)) || fail "request $i: stamp $stamp before the previous one's"
        last=$stamp
    done
    echo "ok: $count requests as sent, identifier $id"
}

# Host texts through a private hosts file, in a mount namespace of the
# probe's own with a files-only lookup, so that no query leaves for DNS.
# Each row: the text, then the rules of its one exchange or the line its
# run prints.
check_texts() { # ROWS
    printf '%s\n' "127.0.0.1 localhost" "::1 localhost" "$live v6only.vp.test" \
        "10.213.2.2 both.vp.test" "$live both.vp.test" >"$work/hosts"
    printf 'hosts: files\n' >"$work/nsswitch.conf"
    local text expected
    while read -r text expected; do
        [[ -n $text ]] || continue
        # shellcheck disable=SC2016 # expanded by the inner sh
        run_probe ip netns exec "$NS_CLIENT" unshare --mount --propagation private sh -c \
            'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf &&
             shift 2 && exec timeout 60 "$@"' \
            sh "$work/hosts" "$work/nsswitch.conf" "$probe" "$text" 1 1000
        echo "[$text]"
        check_outcomes 1 1000 "$expected"
    done <<<"$1"
}

v4reply="outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=63 rtt>=0 rtt<=1000 seq=0"
not_found='exception=EIdSocketError message=Socket Error # 11001\r\n'
case $case_name in
requests) check_requests root ;;
user_requests) check_requests open ;;
names)
    # Only an IPv6 address: over IPv6. Both: over IPv4, as ever. Neither:
    # the IPv4 lookup's report.
    check_texts "
v6only.vp.test ${reply/seq=+0/seq=0}
both.vp.test   $v4reply
none.vp.test   $not_found
"
    ;;
literals)
    # The router's link-local address, reached over the client's link
    # (named or numbered) with no hop between; texts that only look like
    # IPv6 (too few groups, two "::", a zone no interface has) are looked
    # up as names and reported as IPv4 reports them: glibc reads an address
    # whose zone names no interface as one of the wrong family (11004).
    index=$(ip netns exec "$NS_CLIENT" cat /sys/class/net/vp0/ifindex)
    # A second link whose link-local route comes first, where nobody has
    # fe80::2: only the zone sends the requests out of vp0.
    ip -n "$NS_CLIENT" link add vp8 type veth peer name vp9
    ip -n "$NS_CLIENT" link set vp8 up
    ip -n "$NS_CLIENT" link set vp9 up
    ip -n "$NS_CLIENT" -6 route add fe80::/64 dev vp8 metric 1
    local_reply="outcome=rkEchoReply type=129 from=fe80::2 bytes=92 ttl=64 rtt>=0 rtt<=1000 seq=0"
    check_texts "
fe80::2%vp0      $local_reply
fe80::2%$index   $local_reply
FE80:0:0:0:0:0:0:2%vp0 $local_reply
2001:DB8:213:2:0:0:0:2 ${reply/seq=+0/seq=0}
1:2:3            $not_found
::1::            $not_found
fe80::1%nosuchif ${not_found/11001/11004}
"
    ;;
*) check_row ;;
esac
echo "outcomes of $case_name as expected; removing the namespaces"
