#!/usr/bin/env bash
# icmp-probe.exe under Wine between the network namespaces of tests/net/netns.sh,
# amid ICMP traffic it did not send: its raw socket reads every ICMP message
# of the client namespace, and only what answers its own request may end an
# exchange. service-probe.exe, which goes through the ICMP service instead,
# must give the same records. As in paths-under-wine.sh, a wineserver of a
# prefix of its own runs inside the client namespace.
#   beside_ping  the system's ping to loopback (a flood among them), to the
#                live peer and to hosts that answer with ICMP errors, while
#                the probe asks the silent host
#   slow_host    a host that answers 700 ms late, asked with a 500 ms
#                time-out: each answer arrives during the next exchange
#   flood_peer   20,000 exchanges (VP_WINE_FLOOD_COUNT) with a peer that answers each, while three
#                ping -f -s 1400 flood loopback: no answer may be lost
# usage: traffic-under-wine.sh PATH/TO/icmp-probe.exe|service-probe.exe PATH/TO/delayed-echo-responder
#                              PREFIX_FOLDER beside_ping|slow_host|flood_peer
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"

probe=$1
responder=$2
prefix=$3
group=$4
[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMP sockets need root"
[[ $group == beside_ping || $group == slow_host || $group == flood_peer ]] ||
    fail "unknown group [$group]"

timed_out=(outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1)

# Every exchange waits out its time-out once, and no longer: a wait that
# began again at each message passed over would last as long as the traffic.
# The bounds only tell "waited about COUNT time-outs" from "returned early"
# or "waited on".
check_elapsed() { # COUNT TIMEOUT_MS
    local low=$(($1 * $2 * 950)) high=$(($1 * $2 * 1000 + 1000000))
    ((DONE_ELAPSED_US >= low && DONE_ELAPSED_US <= high)) ||
        fail "elapsed_us: expected between $low and $high, got $DONE_ELAPSED_US"
    echo "ok: elapsed_us = $DONE_ELAPSED_US"
}

# Background programs, each with its output file; all ended by process id
# before the namespaces go.
pids=()
work=
stop_all() {
    local rc=$? pid
    for pid in "${pids[@]}"; do
        kill -INT "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    in_client wineserver -k 2>/dev/null || true
    in_client wineserver -w 2>/dev/null || true
    [[ -z $work ]] || rm -rf "$work"
    netns_teardown "$rc"
}
in_client() { ip netns exec "$NS_CLIENT" env WINEPREFIX="$prefix" WINEDEBUG=-all "$@"; }

# Starts a program in the background and waits until a line of its output
# matches READY_RE; leaves its process id in LAST_PID.
start() { # NAME READY_RE COMMAND...
    local name=$1 ready=$2
    shift 2
    "$@" >"$work/$name" 2>&1 &
    LAST_PID=$!
    pids+=("$LAST_PID")
    local _
    for _ in $(seq 200); do
        grep -qE "$ready" "$work/$name" && return
        kill -0 "$LAST_PID" 2>/dev/null || fail "$name ended: $(cat "$work/$name")"
        sleep 0.05
    done
    fail "$name did not start: $(cat "$work/$name")"
}

probe_in_client() { # HOST COUNT TIMEOUT_MS
    run_probe in_client wine "$probe" "$@"
    PROBE_OUT=$(tr -d '\r' <<<"$PROBE_OUT") # Wine ends lines with CR LF
    printf '%s\n' "$PROBE_OUT"
}

netns_build
trap stop_all EXIT
work=$(mktemp -d)
mkdir -p "$prefix"
in_client wineserver -p
in_client wine wineboot --init </dev/null >/dev/null 2>&1

check_beside_ping() {
    # The system's ping, each well past the probe's end, which is checked
    # below: a probe whose wait began again at every message would outlast
    # them. What each brings to the probe's socket: its own requests and
    # their replies on loopback, replies from the peer with another
    # identifier, ICMP errors quoting requests that are not ours, and
    # replies longer than the probe's 1024-byte read, which Windows Sockets
    # hands over cut short with an error of its own (10040).
    # Given a deadline, ping stops at its first error: those get a count.
    # name        shows     ping's arguments
    local pings="
    loopback      received  -i 0.01 -w 30 127.0.0.1
    big           received  -i 0.02 -s 1400 -w 30 127.0.0.1
    flood         received  -f -w 30 127.0.0.1
    peer          received  -i 0.01 -w 30 10.213.2.2
    unreachable   errors    -i 0.02 -c 1500 10.213.2.4
    ttl_exceeded  errors    -i 0.02 -c 1500 10.213.2.5
    "
    local name shows args ready
    local -A ping_pid=() ping_shows=()
    while read -r name shows args; do
        [[ -n $name ]] || continue
        # A flood prints a dot per request, no lines; the others a line per
        # answer, which must have come before the probe starts.
        ready='^([0-9]+ bytes from|From) '
        [[ $args == -f* ]] && ready='^PING '
        # shellcheck disable=SC2086 # the arguments' words
        start "$name" "$ready" ip netns exec "$NS_CLIENT" ping -n $args
        ping_pid[$name]=$LAST_PID ping_shows[$name]=$shows
    done <<<"$pings"

    probe_in_client 10.213.2.3 4 500
    check_probe_run 4 "${timed_out[@]}"
    check_elapsed 4 500

    # The traffic went on for the whole run, and was answered.
    for name in "${!ping_pid[@]}"; do
        kill -0 "${ping_pid[$name]}" 2>/dev/null ||
            fail "ping $name ended before the probe: $(tail -3 "$work/$name")"
        kill -INT "${ping_pid[$name]}"
        wait "${ping_pid[$name]}" || true
        grep -qE "[ +][1-9][0-9]* ${ping_shows[$name]}" "$work/$name" ||
            fail "ping $name: no ${ping_shows[$name]}: $(tail -3 "$work/$name")"
        echo "ok: ping $name: $(grep -E 'transmitted' "$work/$name")"
    done
    pids=()
}

check_slow_host() {
    # Only the responder answers the peer, 700 ms after each request arrives.
    ip netns exec "$NS_PEER" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    start responder '^ready$' ip netns exec "$NS_PEER" "$responder" 700 120
    local responder_pid=$LAST_PID

    # Given the time, the probe reads the responder's answer (the router
    # takes one off its TTL of 64).
    probe_in_client 10.213.2.2 1 2000
    check_probe_run 1 outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=63 'rtt>=700' seq=0

    # With 500 ms, each exchange's answer comes 200 ms into the next one's
    # wait, where it must be passed over.
    probe_in_client 10.213.2.2 4 500
    check_probe_run 4 "${timed_out[@]}"
    check_elapsed 4 500

    # Those late answers were really sent: one for the first run, and one
    # for each of the second run's exchanges that had a next one.
    kill -TERM "$responder_pid"
    wait "$responder_pid" || true
    pids=()
    [[ $(cat "$work/responder") =~ answered=([0-9]+) ]] || fail "responder: $(cat "$work/responder")"
    ((BASH_REMATCH[1] >= 4)) || fail "the responder answered only ${BASH_REMATCH[1]} requests"
    echo "ok: responder answered ${BASH_REMATCH[1]}"
}

check_flood_peer() {
    # Three floods of large pings on loopback, every message of which a raw
    # socket receives, while the probe asks the peer, which answers each
    # request: every answer that reaches the client must be counted.
    local count=${VP_WINE_FLOOD_COUNT:-20000} i
    ip netns exec "$NS_CLIENT" nft -f - <<'EOF'
table ip vp_flood {
    chain in {
        type filter hook input priority 0; policy accept;
        ip saddr 10.213.2.2 icmp type echo-reply counter
    }
}
EOF
    for i in 1 2 3; do
        start "flood$i" '^PING ' ip netns exec "$NS_CLIENT" ping -n -q -f -s 1400 127.0.0.1
    done
    local out
    out=$(in_client timeout 600 wine "$probe" -q 10.213.2.2 "$count" 1000 | tr -d '\r') ||
        fail "the probe failed: $out"
    local pid
    for pid in "${pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || fail "a flood ended before the probe"
        kill -INT "$pid"
        wait "$pid" || true
    done
    pids=()
    for i in 1 2 3; do
        grep -qE '^[0-9]{5,} packets transmitted' "$work/flood$i" ||
            fail "flood $i was not there: $(cat "$work/flood$i")"
    done
    local answered
    answered=$(ip netns exec "$NS_CLIENT" nft list chain ip vp_flood in |
        sed -n 's/.*counter packets \([0-9]*\) .*/\1/p')
    [[ $answered == "$count" ]] || fail "the peer's answers that reached the client: $answered of $count"
    grep -q "rkEchoReply=$count rkTimedOut=0 " <<<"$out" ||
        fail "every answer that reached the client must be counted: $out"
    echo "ok: $out"
}

"check_$group"
echo "PASS: ${probe##*/} amid others' traffic: $group"
