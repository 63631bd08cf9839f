#!/usr/bin/env bash
# The real helper met by a caller that speaks its protocol by hand
# (hostile-caller), in the client namespace of netns.sh: as root, and as an
# ordinary user through a copy of the helper given cap_net_raw where ping
# sockets are closed. What the caller is handed must be what a ping socket
# would give it; what it sends the helper (descriptors, frames of any
# shape, too many stand-ins) must leave the helper as it was; the helper
# ends with its channel and with its parent; started wrongly, it refuses
# before it opens anything.
# usage: hostile-caller.sh HOSTILE_CALLER HELPER FOREIGN_TRAFFIC root|user CASE
#   answers      exchanges with a peer and loopback, then others' traffic
#                about which the caller must hear nothing, beside the
#                system's ping
#   descriptors  descriptors sent on the channel and a stand-in are closed
#   stand_ins    64 stand-ins work, a 65th is refused
#   frames       frames that are not whole requests, answered once at most
#   ends         the helper ends with its channel and with its parent
#   start        arguments or a standard input that is no channel
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"

[[ $# -eq 5 ]] || fail "usage: hostile-caller.sh HOSTILE_CALLER HELPER FOREIGN_TRAFFIC root|user CASE"
as=$4
case_name=$5
[[ $as == root || $as == user ]] || fail "unknown user [$as]"
[[ $EUID -eq 0 ]] || skip "network namespaces and file capabilities need root"
[[ $as == root ]] || command -v setcap >/dev/null || skip "no setcap here"

netns_build
work=$(mktemp -d)
chmod 755 "$work"
beside_pids=()
caller_pid=""
finish() {
    local rc=$? pid
    for pid in $caller_pid "${beside_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
    netns_teardown "$rc"
}
trap finish EXIT

# The helper in a root-owned folder of the test's own; as the user, with
# the capability that an install gives it.
mkdir -m 755 "$work/libexec"
helper=$work/libexec/vandrel-ping-helper
built_helper=$2
cp "$built_helper" "$helper"
cp "$1" "$work/hostile-caller"
cp "$3" "$work/foreign-traffic"
run_as=()
if [[ $as == user ]]; then
    setcap cap_net_raw+ep "$helper" || skip "this file system keeps no capabilities"
    netns_ping_group "$NS_CLIENT" closed
    run_as=("${as_test_user[@]}")
fi

helper_pid=""
declare -A fds=() ticks=()
helper_fds() { find "/proc/$helper_pid/fd" -mindepth 1 2>/dev/null | wc -l; }
# utime + stime, in clock ticks (fields 14 and 15; the name may hold spaces).
helper_ticks() { sed 's/.*) //' "/proc/$helper_pid/stat" | awk '{ print $12 + $13 }'; }
fds_are() { [[ $(helper_fds) == "$1" ]]; }
fds_settle_at() { # COUNT: waits a while for the helper to hold COUNT descriptors
    wait_until 5 fds_are "$1" || true
}

# run_caller OUT CASE [ARGUMENT...]: the caller in the client namespace as
# the case's user, its lines in OUT. At each "pause LABEL" it notes the
# helper's descriptors and processor ticks (fds[LABEL], ticks[LABEL]) after
# the case's on_pause_LABEL, where it has one, then lets the caller go on.
run_caller() {
    local out=$1 line label
    shift
    : >"$out"
    coproc caller_io { ip netns exec "$NS_CLIENT" "${run_as[@]}" "$work/hostile-caller" \
        "$helper" "$@" 2>&1; }
    # shellcheck disable=SC2154 # set by coproc
    caller_pid=$caller_io_PID
    local from_caller to_caller
    exec {from_caller}<&"${caller_io[0]}" {to_caller}>&"${caller_io[1]}"
    while IFS= read -r line <&"$from_caller"; do
        printf '%s\n' "$line" >>"$out"
        case $line in
        "helper "*) helper_pid=${line#helper } ;;
        "pause "*)
            label=${line#pause }
            if declare -F "on_pause_$label" >/dev/null; then "on_pause_$label"; fi
            fds[$label]=$(helper_fds)
            ticks[$label]=$(helper_ticks)
            echo go >&"$to_caller"
            ;;
        esac
    done
    exec {from_caller}<&- {to_caller}>&-
    local status=0
    wait "$caller_pid" || status=$?
    caller_pid=""
    ((status == 0)) || fail "the caller ended with $status: $(cat "$out")"
}

# The lines of OUT that begin with PREFIX, the prefix taken off.
lines_of() { awk -v p="$2 " 'index($0, p) == 1 { print substr($0, length(p) + 1) }' "$1"; }

# ---- answers ----

# Requests with sequence number 0x7777 (30583), the caller's held ones, are
# dropped on the way in by loopback and the peer, so that they stay open;
# the client counts what others' traffic draws.
nft_answers() {
    ip netns exec "$NS_CLIENT" nft -f - <<'EOF'
table ip vp_held {
    chain in {
        type filter hook input priority -10; policy accept;
        ip daddr 127.0.0.1 icmp type echo-request icmp sequence 30583 drop
        icmp type destination-unreachable counter
        icmp type time-exceeded counter
        icmp type echo-reply icmp sequence { 30583, 30584 } counter
    }
}
table ip6 vp_held {
    chain in {
        type filter hook input priority -10; policy accept;
        ip6 daddr ::1 icmpv6 type echo-request icmpv6 sequence 30583 drop
        icmpv6 type destination-unreachable counter
        icmpv6 type time-exceeded counter
        icmpv6 type echo-reply icmpv6 sequence { 30583, 30584 } counter
    }
}
EOF
    ip netns exec "$NS_PEER" nft -f - <<'EOF'
table ip vp_held {
    chain in {
        type filter hook input priority -10; policy accept;
        ip daddr 10.213.2.2 icmp type echo-request icmp sequence 30583 drop
    }
}
table ip6 vp_held {
    chain in {
        type filter hook input priority -10; policy accept;
        ip6 daddr 2001:db8:213:2::2 icmpv6 type echo-request icmpv6 sequence 30583 drop
    }
}
EOF
}

# counted FAMILY WHAT: packets the client's counter for WHAT has seen.
counted() {
    ip netns exec "$NS_CLIENT" nft list chain "$1" vp_held in |
        awk -v what="$2" 'index($0, what) && /counter/ { for (i = 1; i <= NF; i++)
            if ($i == "packets") print $(i + 1) }'
}
foreign_arrived() {
    local family what
    for family in ip ip6; do
        for what in destination-unreachable time-exceeded echo-reply; do
            (($(counted "$family" "type $what") >= ${foreign_expected[$family $what]})) || return 1
        done
    done
}

# What others' traffic draws while the caller holds its requests open: each
# kind three times, so many of each must reach the client.
declare -A foreign_expected=(
    ["ip destination-unreachable"]=9 ["ip time-exceeded"]=6 ["ip echo-reply"]=9
    ["ip6 destination-unreachable"]=9 ["ip6 time-exceeded"]=6 ["ip6 echo-reply"]=9)
on_pause_held() {
    local id0 id1 host
    read -r id0 id1 < <(lines_of "$work/foreign.out" identifier)
    [[ -n $id1 ]] || fail "the caller told no identifier"
    local send=(ip netns exec "$NS_CLIENT" "$work/foreign-traffic")
    # Root's UDP datagrams: to closed ports (port unreachable, IPv4 and
    # IPv6, on loopback and from the peer), and with time-to-live 1 through
    # the router (its time exceeded), each to a host the caller holds a
    # request to.
    "${send[@]}" udp 127.0.0.1 9 -1 3
    "${send[@]}" udp 10.213.2.3 9 -1 3
    "${send[@]}" udp 10.213.2.3 33434 1 3
    "${send[@]}" udp ::1 9 -1 3
    "${send[@]}" udp 2001:db8:213:2::3 9 -1 3
    "${send[@]}" udp 2001:db8:213:2::3 33434 1 3
    # Another socket's echo requests with the helper's identifier: another
    # sequence number to the held hosts (their replies carry our identifier)...
    for host in 127.0.0.1 10.213.2.2 ::1 2001:db8:213:2::2; do
        "${send[@]}" echo "$host" "$id0" "$id1" 30584 -1 3
    done
    # ...the held sequence number to other hosts (a reply from another
    # address; an unreachable quoting a request to another address)...
    for host in 127.0.0.2 10.213.2.4 2001:db8:213:1::2 2001:db8:213:2::4; do
        "${send[@]}" echo "$host" "$id0" "$id1" 30583 -1 3
    done
    # ...and another sequence number expired at the router on its way to a
    # held host.
    "${send[@]}" echo 10.213.2.3 "$id0" "$id1" 30584 1 3
    "${send[@]}" echo 2001:db8:213:2::3 "$id0" "$id1" 30584 1 3
    wait_until 10 foreign_arrived || fail "others' traffic did not arrive: $(ip netns exec \
        "$NS_CLIENT" nft list ruleset)"
    sleep 0.3 # the helper's turn with it
}

case_answers() {
    netns_build_ipv6
    ip netns exec "$NS_CLIENT" sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0
    nft_answers
    # The system's ping beside, to loopback and to the peer: others' echo
    # requests and replies all along.
    local host
    for host in 127.0.0.1 10.213.2.2 ::1 2001:db8:213:2::2; do
        ip netns exec "$NS_CLIENT" ping -n -q -i 0.01 -w 120 "$host" >/dev/null 2>&1 &
        beside_pids+=($!)
    done
    sleep 0.3

    run_caller "$work/exchanges.out" exchanges 200 127.0.0.1 10.213.2.2 ::1 2001:db8:213:2::2
    for host in 127.0.0.1 10.213.2.2 ::1 2001:db8:213:2::2; do
        assert_eq "exchanges with $host" "answered=200/200 others=0" \
            "$(lines_of "$work/exchanges.out" "exchanges $host")"
    done

    run_caller "$work/foreign.out" foreign 127.0.0.1 10.213.2.2 10.213.2.3@1 ::1 \
        2001:db8:213:2::2 2001:db8:213:2::3@1
    local held=(127.0.0.1 10.213.2.2 10.213.2.3@1 ::1 2001:db8:213:2::2 2001:db8:213:2::3@1)
    for host in "${held[@]}"; do
        assert_eq "request held to $host" "sent 52" "$(lines_of "$work/foreign.out" "held $host:")"
        assert_eq "others' messages handed to the stand-in of $host" "handed=0" \
            "$(lines_of "$work/foreign.out" "foreign $host")"
    done
    # The same stand-ins are still handed their own answers and errors.
    for host in 127.0.0.1 10.213.2.2 ::1 2001:db8:213:2::2; do
        assert_eq "own exchange with $host" "sent 52, echo reply" \
            "$(lines_of "$work/foreign.out" "own $host:")"
    done
    assert_eq "own request expiring on its way to 10.213.2.3" "sent 52, type 11 from 10.213.1.2" \
        "$(lines_of "$work/foreign.out" "own 10.213.2.3@1:")"
    assert_eq "own request expiring on its way to 2001:db8:213:2::3" \
        "sent 52, type 3 from 2001:db8:213:1::2" \
        "$(lines_of "$work/foreign.out" "own 2001:db8:213:2::3@1:")"
    local pid
    for pid in "${beside_pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || fail "the system's ping beside ended early"
    done
}

# ---- descriptors ----

on_pause_after() { fds_settle_at "${fds[before]}"; }
# Its capabilities once it serves: none at all, root's included, and none
# to be had again.
on_pause_before() {
    caps_held=$(grep -E '^(CapPrm|CapEff|CapAmb|NoNewPrivs):' "/proc/$helper_pid/status" | tr -s '\t ' ' ')
}

case_descriptors() {
    local caps_held=""
    run_caller "$work/out" descriptors
    assert_eq "the helper's capabilities while it serves" "CapPrm: 0000000000000000
CapEff: 0000000000000000
CapAmb: 0000000000000000
NoNewPrivs: 1" "$caps_held"
    # Root may look into any process; its user may not look into the helper.
    local reach=open
    [[ $as == user ]] && reach=EACCES
    assert_eq "the helper's descriptors to its caller" "$reach" \
        "$(lines_of "$work/out" "the helper's descriptors to its caller:")"
    # Standard input, output and error, two raw sockets, one stand-in:
    # nothing inherited.
    assert_eq "the helper's descriptors before" 6 "${fds[before]}"
    assert_eq "the helper's descriptors after 100 messages with two each" "${fds[before]}" \
        "${fds[after]}"
    assert_eq "what the caller saw" "channel with descriptors: 25 of 25 stand-ins opened
stand-in with descriptors: sent 25 of 25, refused 25 of 25
16 descriptors: channel opened, stand-in sent 52
afterwards: stand-in answers, new stand-in answers" \
        "$(grep -E '^(channel|stand-in|16|afterwards)' "$work/out")"
}

# ---- stand-ins ----

case_stand_ins() {
    run_caller "$work/out" stand-ins
    assert_eq "what the caller saw" "family 5: EAFNOSUPPORT
stand-ins opened=64 answered=64 others=0
one more of family 4: EMFILE
one more of family 6: EMFILE
all answered again: 64
after closing one: opened" "$(grep -Ev '^helper ' "$work/out")"
}

# ---- frames ----

# Every stand-in closed: the shut one and the unread one too.
on_pause_quiet() { fds_settle_at 5; }

case_frames() {
    run_caller "$work/out" frames
    local expected="" row family
    for row in "10 bytes of kOpen" "3 bytes" "empty" "kOpen and 1 byte more" \
        "kOpen and 100 bytes more"; do
        expected+="channel $row: opened EPROTO"$'\n'
    done
    expected+="channel family 5: opened EAFNOSUPPORT"$'\n'
    expected+="channel family 0: opened EAFNOSUPPORT"$'\n'
    for row in 0 1 3 4 5 6 99 4294967295; do
        expected+="channel kind $row: no answer"$'\n'
    done
    for family in v4 v6; do
        for row in "empty" "10 bytes of a frame" "a frame alone" "not a request" "kind 99" \
            "kOpen" "53 bytes" "200 bytes" "60000 bytes" "identifier differs in its high byte" \
            "to a multicast group"; do
            expected+="$family $row: sent EPERM"$'\n'
        done
        expected+="$family an echo request: sent 52"$'\n'
        expected+="$family 500 bad frames: answered 500 on the channel, 500 on the stand-in, "
        expected+="nothing more"$'\n'
    done
    expected+="stand-in shut for writing: closed by the helper"$'\n'
    expected+="stand-in closed unread: sent 52"$'\n'
    expected+="afterwards: answers"
    assert_eq "what the caller saw" "$expected" "$(grep -Ev '^(helper|pause) ' "$work/out")"
    assert_eq "the helper's descriptors once its stand-ins are closed" 5 "${fds[quiet]}"
    # A helper that loops on what it was sent spends the whole second.
    local spent=$((ticks[quietend] - ticks[quiet]))
    ((spent <= 5)) || fail "the helper spent $spent ticks of a quiet second after bad frames"
    echo "ok: the helper spent $spent ticks of a quiet second"
}

# ---- ends ----

case_ends() {
    run_caller "$work/out" ends
    assert_eq "what the caller saw" "channel closed: exit 0, its stand-in closed
channel shut for writing: exit 0
parent killed: killed by signal 9" "$(grep -Ev '^helper ' "$work/out")"
}

# ---- start ----

case_start() {
    local plain=()
    if [[ $as == user ]]; then
        cp "$built_helper" "$work/libexec/plain-helper"
        plain=("$work/libexec/plain-helper")
    fi
    run_caller "$work/out" start "${plain[@]}"
    local usage="vandrel-ping-helper: takes no arguments; vandrel-ping starts it with its channel"
    usage+=" as standard input"
    local no_channel="vandrel-ping-helper: standard input is not a connected AF_UNIX"
    no_channel+=" SOCK_SEQPACKET socket"
    local expected="" how row
    # Watched: the first socket, closing of descriptors or process setting
    # kills it, so that a refusal shows it opened nothing.
    for how in start watched; do
        for row in "an argument" "--help" "an empty argument"; do
            expected+="$how with $row: exit 2: $usage"$'\n'
        done
        for row in "/dev/null" "a terminal" "a UDP socket" "a stream socket pair" \
            "a datagram socket pair" "an unconnected SEQPACKET socket" \
            "a listening SEQPACKET socket" "a pipe" "no standard input"; do
            expected+="$how with $row: exit 2: $no_channel"$'\n'
        done
    done
    expected=${expected/%$'\n'/}
    # The same start with a channel: it serves, and ends with its channel;
    # watched, it is caught at its first step past the checks.
    local served="start with a channel (the helper's own start): exit 0, said hello"
    local caught="watched with a channel (the helper's own start): killed by signal 31"
    assert_eq "refusals" "$expected" "$(grep -Ev '^helper |own start|without the right' "$work/out")"
    if [[ $as == user ]]; then
        assert_eq "a copy without the right, started by its user" \
            "start without the right: exit 1: vandrel-ping-helper: no raw ICMP socket: it needs root or cap_net_raw" \
            "$(grep 'without the right' "$work/out")"
    fi
    assert_eq "a right start" "$served
$caught" "$(grep 'own start' "$work/out")"
}

case $case_name in
answers | descriptors | stand_ins | frames | ends | start) "case_$case_name" ;;
*) fail "unknown case [$case_name]" ;;
esac
echo "PASS: helper $case_name as $as"
