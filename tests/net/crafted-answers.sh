#!/usr/bin/env bash
# Echo requests answered by hand-built datagrams: crafted-responder runs in
# the peer namespace of netns.sh, whose kernel is told to leave echo requests
# alone, and sends back what the case names. The echo engine meets them
# through icmp-probe, the window through its own test program (see
# CraftedWindowTest.cpp), both in the client namespace.
# usage: crafted-answers.sh RESPONDER CASE probe PATH_TO_ICMP_PROBE
#        crafted-answers.sh RESPONDER CASE window PATH_TO_WINDOW_TEST
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"

responder=$1
case_name=$2
driver=$3
program=$4
peer=10.213.2.2
timeout_ms=1000

# name            count check what the probe must print
# check: "log" compares each record i with the responder's line for request
# i (see check_against_log), which must name the answer to request i itself;
# "late" the same, but from the second request on that line must name the
# answer to the request before; "dup" see check_copies.
cases="
echo              3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=0 rtt<=1000
options           3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=112 ttl=199 seq=+0 rtt>=0 rtt<=1000
truncated         3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=28 ttl=199 seq=+0
options-truncated 3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=68 ttl=199 seq=+0
short             2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
short-options     2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
future            3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=-1000000 rtt<=-999000
past              3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=1000000 rtt<=1001000
foreign-id        3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=0 rtt<=1000
foreign-source    3  log  outcome=rkEchoReply type=0 from=10.213.2.77 bytes=72 ttl=199 seq=+0 rtt>=0 rtt<=1000
bad-checksum      3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=0 rtt<=1000
big               3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=1024 ttl=199 seq=+0 rtt>=0 rtt<=1000
late              4  late outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 rtt>=0 rtt<=2000
duplicate         20 dup  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 rtt>=0
type8             3  log  outcome=rkEchoReply type=8 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=0 rtt<=1000
type13            3  -    exception=EIdIcmpException message=Non-echo type response received
type14            3  -    exception=EIdIcmpException message=Non-echo type response received
type200           3  -    exception=EIdIcmpException message=Non-echo type response received
"
# Why these values:
# - The responder writes TTL 200 and the router takes one off. The client's
#   buffer holds 1024 bytes, and a raw socket hands over that much of the
#   1500-byte datagram. 40 bytes of options make the header 60 bytes long.
# - The answer's source address is read from its IP header, whoever it
#   names; and the ICMP checksum is not checked, by the client nor by the
#   kernel on the way to a raw socket.
# - A truncated answer keeps type, code, checksum, identifier and sequence
#   number; the timestamp bytes are zero in the client's buffer, so the round
#   trip is the client's whole tick count.
# - An ICMP message shorter than its 8-byte header never reaches a raw
#   socket: the kernel drops it, and the exchange times out although the
#   responder answered.
# - A timestamp a million milliseconds ahead gives a round trip of about
#   minus a million, one behind about plus a million. (The bounds leave the
#   exchange a whole time-out; check_against_log holds each to the tick at
#   which the responder sent it.)
# - The second of two copies sent back to back may arrive after the client
#   has closed its socket and opened the next one (the client's wake-up can
#   put the responder aside between the two); the next exchange then takes
#   the copy as its answer, as it takes any datagram. "late" makes that
#   certain: each request from the second on is answered only with the
#   answer to the one before.
# - An answer of a type outside 0, 3, 8 and 11 ends the run at the first
#   exchange.

[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMP sockets need root"

row=$(awk -v name="$case_name" '$1 == name' <<<"$cases")
[[ -n $row ]] || fail "unknown case [$case_name]"
read -r _ count check expected <<<"$row"

responder_pid=
stop_responder() {
    if [[ -n $responder_pid ]]; then
        kill -TERM "$responder_pid" 2>/dev/null || true
        wait "$responder_pid" || true
        responder_pid=
    fi
}
log=$(mktemp)
netns_build
# The responder must be gone before the namespaces are checked for leftovers.
trap 'rc=$?; stop_responder; rm -f "$log"; netns_teardown "$rc"' EXIT
# Silence the peer's kernel, so that only the responder answers.
ip netns exec "$NS_PEER" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
ip netns exec "$NS_PEER" "$responder" "$case_name" >"$log" &
responder_pid=$!
for _ in $(seq 100); do
    grep -qx ready "$log" && break
    kill -0 "$responder_pid" 2>/dev/null || fail "the responder ended: $(cat "$log")"
    sleep 0.05
done
grep -qx ready "$log" || fail "the responder did not start"

# Every record i against the responder's line for request i: the first
# datagram sent back carries sequence number S and timestamp F and left at
# tick T, so the client read it at T or later but within the time-out, and
# its round trip is that tick less F, as a signed 32-bit number. LAG: how
# many requests back S must lie (never before request 0).
check_against_log() { # COUNT LAG
    local i line seq rtt want_seq stamp tick late
    local -a lines
    mapfile -t lines <<<"$PROBE_OUT"
    for ((i = 0; i < $1; i++)); do
        line=$(grep -E "^request=$i " "$log") || fail "the responder saw no request $i"
        [[ $line =~ seq=([0-9]+)\ stamp=([0-9]+)\ tick=([0-9]+) ]] || fail "log line [$line]"
        want_seq=${BASH_REMATCH[1]} stamp=${BASH_REMATCH[2]} tick=${BASH_REMATCH[3]}
        assert_eq "request $i answered first by" "$((i > $2 ? i - $2 : 0))" "$want_seq"
        [[ ${lines[i]} =~ seq=([0-9]+)\ rtt=(-?[0-9]+) ]] || fail "record [${lines[i]}]"
        seq=${BASH_REMATCH[1]} rtt=${BASH_REMATCH[2]}
        assert_eq "record $i sequence number" "$want_seq" "$seq"
        late=$(((rtt - tick + stamp) & 0xFFFFFFFF))
        ((late <= timeout_ms)) ||
            fail "record $i: round trip $rtt does not fit tick $tick less stamp $stamp"
    done
}

# Back-to-back copies: each exchange reads its own answer or a copy of an
# earlier one, never one from the future, and never goes back.
check_copies() { # COUNT
    local i seq last=0 stale=0
    local -a lines
    mapfile -t lines <<<"$PROBE_OUT"
    for ((i = 0; i < $1; i++)); do
        [[ ${lines[i]} =~ seq=([0-9]+) ]] || fail "record [${lines[i]}]"
        seq=${BASH_REMATCH[1]}
        ((seq <= i && seq >= last)) || fail "record $i answers request $seq, after $last"
        ((seq == i)) || stale=$((stale + 1))
        last=$seq
    done
    echo "records answered by a copy of an earlier answer: $stale of $1"
}

requests() { grep -c '^request=' "$log" || true; }

if [[ $driver == probe ]]; then
    run_probe ip netns exec "$NS_CLIENT" "$program" "$peer" "$count" "$timeout_ms"
    if [[ $expected == exception=* ]]; then
        assert_eq "exit status" 1 "$PROBE_RC"
        assert_eq "stdout" "$expected" "$PROBE_OUT"
        # The run ends with the first exchange: nothing more was sent.
        assert_eq "requests answered" 1 "$(requests)"
    else
        read -r -a rules <<<"$expected"
        check_probe_run "$count" "${rules[@]}"
        # The responder answered every request, whatever reached the client.
        assert_eq "requests answered" "$count" "$(requests)"
        case $check in
        log) check_against_log "$count" 0 ;;
        late) check_against_log "$count" 1 ;;
        dup) check_copies "$count" ;;
        esac
    fi
else
    VP_CRAFTED_CASE=$case_name VP_CRAFTED_PEER=$peer VP_CRAFTED_LOG=$log \
        ip netns exec "$NS_CLIENT" "$program"
fi
stop_responder
echo "crafted answers of $case_name handled as expected; removing the namespaces"
