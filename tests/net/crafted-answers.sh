#!/usr/bin/env bash
# Echo requests answered by hand-built datagrams: crafted-responder runs in
# the peer namespace of netns.sh, whose kernel is told to leave echo requests
# alone, and sends back what the case names. The echo engine meets them
# through icmp-probe, the window through its own test program (see
# CraftedWindowTest.cpp), both in the client namespace.
# usage: crafted-answers.sh RESPONDER CASE probe PATH_TO_ICMP_PROBE
#        crafted-answers.sh RESPONDER CASE window PATH_TO_WINDOW_TEST
#        crafted-answers.sh RESPONDER CASE wine PATH_TO_PROBE_EXE PREFIX_FOLDER
# The wine driver runs a Windows probe under a wineserver of its own in the
# client namespace; the ICMP service sends sequence numbers of its own on
# the wire, so its records are held to the rules alone, not to the log.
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
prefix=${5:-}
peer=10.213.2.2
timeout_ms=1000

# name            count check what the probe must print
# check: "log" compares each record i with the responder's line for request
# i (see check_against_log), which must name the answer to request i itself.
cases="
echo              3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=0 rtt<=1000
options           3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=112 ttl=199 seq=+0 rtt>=0 rtt<=1000
truncated         3  -    exception=EIdIcmpException message=Not enough bytes received
options-truncated 3  -    exception=EIdIcmpException message=Not enough bytes received
short             2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
short-options     2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
future            3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=-1000000 rtt<=-999000
past              3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=1000000 rtt<=1001000
foreign-id        2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
foreign-source    3  log  outcome=rkEchoReply type=0 from=10.213.2.77 bytes=72 ttl=199 seq=+0 rtt>=0 rtt<=1000
bad-checksum      2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
big               3  log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=1024 ttl=199 seq=+0 rtt>=0 rtt<=1000
late              3  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
duplicate         20 log  outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=199 seq=+0 rtt>=0 rtt<=1000
type8             2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
type13            2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
type14            2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
type200           2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
error3            3  -    outcome=rkUnreachable type=3 from=10.213.2.2 bytes=100 ttl=199 rtt=-1 seq=+0
error12           3  -    exception=EIdIcmpException message=Non-echo type response received
error4            2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
error5            2  -    outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
"
# Why these values:
# - The responder writes TTL 200 and the router takes one off. The client's
#   buffer holds 1024 bytes, and a raw socket hands over that much of the
#   1500-byte datagram. 40 bytes of options make the header 60 bytes long.
# - An answer is the exchange's when it carries the request's identifier and
#   sequence number, whoever sent it: its source address is read from its
#   IP header. The kernel hands a raw socket an echo reply whose ICMP
#   checksum fails, and the client passes it over, as the kernel drops it
#   before a datagram socket: every exchange times out.
# - A truncated answer keeps type, code, checksum, identifier and sequence
#   number: it is ours, but the stamp that its delay is measured from is cut
#   off, and the run ends at the first exchange.
# - An ICMP message shorter than its 8-byte header never reaches a raw
#   socket: the kernel drops it, and the exchange times out although the
#   responder answered.
# - A timestamp a million milliseconds ahead gives a round trip of about
#   minus a million, one behind about plus a million. (The bounds leave the
#   exchange a whole time-out; check_against_log holds each to the tick at
#   which the responder sent it.)
# - Answers with another identifier, of another type (an echo request looks
#   like our own request seen on loopback), or that answer the request
#   before ("late" answers each request with the answer to the one before,
#   and the first with nothing), are nobody's: every exchange times out.
# - Of two copies sent back to back, each exchange reads its own answer; the
#   second copy, if it reaches the next exchange's socket, is passed over.
# - An ICMP error that quotes the request is the exchange's: unreachable is
#   counted, an error of a kind the client does not count (parameter
#   problem) ends the run at the first exchange. Its bytes: 20 of header, 8
#   of its own, the 72-byte request quoted whole. A source quench or a
#   redirect that quotes it is passed over, and the wait goes on for an
#   answer that here never comes: every exchange times out (with a real
#   router the answer comes: tests/net/redirect.sh).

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
in_client() { ip netns exec "$NS_CLIENT" "$@"; }
stop_wine() { :; }
if [[ $driver == wine ]]; then
    in_client() { ip netns exec "$NS_CLIENT" env WINEPREFIX="$prefix" WINEDEBUG=-all "$@"; }
    stop_wine() {
        in_client wineserver -k 2>/dev/null || true
        in_client wineserver -w 2>/dev/null || true
    }
fi
netns_build
# The responder must be gone before the namespaces are checked for leftovers.
trap 'rc=$?; stop_responder; stop_wine; rm -f "$log"; netns_teardown "$rc"' EXIT
if [[ $driver == wine ]]; then
    mkdir -p "$prefix"
    in_client wineserver -p
    in_client wine wineboot --init </dev/null >/dev/null 2>&1
fi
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
# its round trip is that tick less F, as a signed 32-bit number, or one less
# (our own stamp come back is timed by a finer clock, and a tick may begin
# between the request's leaving and the clock's reading); S is the
# request's own.
check_against_log() { # COUNT
    local i line seq rtt want_seq stamp tick late
    local -a lines
    mapfile -t lines <<<"$PROBE_OUT"
    for ((i = 0; i < $1; i++)); do
        line=$(grep -E "^request=$i " "$log") || fail "the responder saw no request $i"
        [[ $line =~ seq=([0-9]+)\ stamp=([0-9]+)\ tick=([0-9]+) ]] || fail "log line [$line]"
        want_seq=${BASH_REMATCH[1]} stamp=${BASH_REMATCH[2]} tick=${BASH_REMATCH[3]}
        assert_eq "request $i answered first by" "$i" "$want_seq"
        [[ ${lines[i]} =~ seq=([0-9]+)\ rtt=(-?[0-9]+) ]] || fail "record [${lines[i]}]"
        seq=${BASH_REMATCH[1]} rtt=${BASH_REMATCH[2]}
        assert_eq "record $i sequence number" "$want_seq" "$seq"
        late=$(((rtt - tick + stamp + 1) & 0xFFFFFFFF))
        ((late <= timeout_ms + 1)) ||
            fail "record $i: round trip $rtt does not fit tick $tick less stamp $stamp"
    done
}

requests() { grep -c '^request=' "$log" || true; }

if [[ $driver == probe || $driver == wine ]]; then
    if [[ $driver == wine ]]; then
        run_probe in_client wine "$program" "$peer" "$count" "$timeout_ms"
        PROBE_OUT=$(tr -d '\r' <<<"$PROBE_OUT") # Wine ends lines with CR LF
        check=-
    else
        run_probe in_client "$program" "$peer" "$count" "$timeout_ms"
    fi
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
        [[ $check != log ]] || check_against_log "$count"
    fi
else
    VP_CRAFTED_CASE=$case_name VP_CRAFTED_PEER=$peer VP_CRAFTED_LOG=$log \
        ip netns exec "$NS_CLIENT" "$program"
fi
stop_responder
echo "crafted answers of $case_name handled as expected; removing the namespaces"
