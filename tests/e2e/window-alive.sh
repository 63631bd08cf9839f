#!/usr/bin/env bash
# The real program while it waits, on a private Xvfb screen in the client
# namespace of tests/net/netns.sh, read over AT-SPI with a 400 ms limit on
# each call and pinged as a window manager pings. Two groups of cases:
#
# waits (window_alive.py), for an answer:
# - wait: Time Out 5000 and the silent host 10.213.2.3. Four looks within
#   the first second of the first wait find "Pinging...." with Stop enabled
#   and Ping disabled, and each _NET_WM_PING is answered within 1 s (at
#   most 100 ms here); Stop at 1 s ends the run at once, with the abandoned
#   exchange counted nowhere.
# - close: the same run, and 500 ms into its first wait the window manager
#   asks the window to close: the run and then the program end at once,
#   with exit code 0.
# - mixed: the defaults (10 requests, 1000 ms) against 10.213.2.2, which
#   answers every other request 300 ms late (netns_half_answering): Packets
#   Sent reads 1 to 10 in turn, and the status line tells replies and
#   time-outs as they come.
#
# names (window_names.py), for a host name's lookup, each session with a
# name server of the tests' own (netns_name_server) as its only one:
# - 10.213.2.2, LOCALHOST: no lookup, with a name server that never
#   answers: every request answered, no query.
# - never-stop, never-close, never-fail: a name server that never answers
#   (the resolver gives up after 10 s). The running state is read at once
#   and all through the lookup, and every _NET_WM_PING of the desktop is
#   answered within 1 s. Stop at 1 s makes the window idle at once, with
#   nothing counted, no request on the wire and nothing coming of the
#   lookup later; the window manager's close request at 1 s ends the
#   program at once with exit code 0; left to itself, the run ends in the
#   box "Socket Error # 11002" with its empty second line, figures 0.
# - nxdomain, servfail: a name server that says the name does not exist,
#   or that it failed: the boxes of 11001 and 11002 at once.
# - delays: a name server that answers after 2 s with 10.213.2.2, which
#   answers echo requests at once, and the system's ping to the router
#   running beside: every reply's delay <1ms, as the host's round trip is
#   (Max, Min and Average Delay; the lookup is no part of a delay), one
#   lookup per exchange; Stop after 3 replies, during the fourth lookup: 3
#   sent, 3 requests on the wire.
# - continuous: the same server, a continuous run, Stop at 3.1 s (during
#   the second lookup): idle at once, Packets Sent what it read before Stop,
#   as Replied plus Lost, and as the requests on the wire.
#
#   window-alive.sh PATH/TO/vandrel-ping PATH/TO/delayed-echo-responder [waits|names]
#
# Needs root (namespaces, raw ICMP); exits 77, a skip for ctest, otherwise.
set -euo pipefail

usage="usage: window-alive.sh PATH/TO/vandrel-ping PATH/TO/delayed-echo-responder [waits|names]"
app=${1:?$usage}
responder=${2:?$usage}
group=${3:-waits}
[[ $group == waits || $group == names ]] || { echo "$usage" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"
# shellcheck source=SCRIPTDIR/../support/atspi-session.sh
source "$here/../support/atspi-session.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"

[[ $EUID -eq 0 ]] || skip "needs root for the network namespaces and raw ICMP"
[[ -x $atspi_launcher ]] || fail "$atspi_launcher is missing (at-spi2-core)"

work=$(mktemp -d)
# shellcheck disable=SC2034 # stop_xvfb reads it, also before a start
xvfb_pid=""
responder_pid=""
ping_pid=""
via="" # a command that runs the session, when not plain ip netns exec
stop_ping() {
    if [[ -n $ping_pid ]]; then
        kill -TERM "$ping_pid" 2>/dev/null || true
        wait "$ping_pid" 2>/dev/null || true
        ping_pid=""
    fi
}
# Nothing left in the client namespace but the ping beside.
session_gone() {
    local pid
    for pid in $(ip netns pids "$NS_CLIENT" 2>/dev/null); do
        [[ $pid == "$ping_pid" ]] || return 1
    done
}
cleanup() {
    local rc=$1
    if [[ -n $responder_pid ]]; then
        kill -TERM "$responder_pid" 2>/dev/null || true
        wait "$responder_pid" 2>/dev/null || true
    fi
    stop_ping
    wait_until 15 session_gone || true
    stop_xvfb
    if ((rc != 0)) && [[ -s $work/session.log ]]; then
        echo "--- session output ---" >&2
        cat "$work/session.log" >&2
    fi
    rm -rf "$work"
    netns_teardown "$rc"
}
netns_build
trap 'cleanup $?' EXIT
start_xvfb "$work" || fail "no X screen"

# The window's echo requests to the peer's network, and the router's
# replies to a ping beside.
ip netns exec "$NS_CLIENT" nft -f - <<'NFT'
table ip vp_alive {
    chain output {
        type filter hook output priority filter; policy accept;
        ip daddr 10.213.2.0/24 icmp type echo-request counter
    }
    chain input {
        type filter hook input priority filter; policy accept;
        ip saddr 10.213.1.2 icmp type echo-reply counter
    }
}
NFT
counted() {
    ip netns exec "$NS_CLIENT" nft list chain ip vp_alive "$1" |
        sed -n 's/.*counter packets \([0-9]*\) .*/\1/p'
}
requests() { counted output; }

# The program's exit code, written down by a wrapper that a session starts
# in its place.
printf '#!/bin/sh\n"%s"\necho $? >"%s"\n' "$app" "$work/exit-code" >"$work/program"
chmod +x "$work/program"

# session CASE DRIVER DRIVER_ARG...: one session of DRIVER (beside this
# script) with the program, in the client namespace, or through $via when
# set; the driver's lines in $work/CASE.txt.
session() {
    local case=$1 driver=$2
    shift 2
    local -a where=(--in "$NS_CLIENT")
    [[ -n $via ]] && where=(--via "$via")
    install -d -m 700 "$work/runtime-$case"
    atspi_session "${where[@]}" "$work/runtime-$case" "$app" "$here/$driver" "$@" \
        >"$work/$case.txt" 2>"$work/session.log" ||
        fail "the window could not be read while it ran ($case): $(cat "$work/$case.txt")"
    cat "$work/$case.txt"
    wait_until 15 session_gone || fail "the session of $case did not end"
}
figure() { sed -n "s/^label $2 //p" "$work/$1.txt"; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && a != "none" && a < b) }'; }

waits() {
    run() { session "$1" window_alive.py "$1" "$2"; }

    run wait 10.213.2.3
    assert_eq "Time Out" 5000 "$(sed -n 's/^timeout //p' "$work/wait.txt")"
    looks=$(grep -c '^running [0-9.]* Pinging.... stop=1 ping=0 wm-ping=[0-9]*$' "$work/wait.txt" || true)
    assert_eq "looks that found the running state and an answer to _NET_WM_PING" 4 "$looks"
    slowest=$(sed -n 's/.* wm-ping=\([0-9]*\)$/\1/p' "$work/wait.txt" | sort -n | tail -n1)
    ((slowest <= 100)) || fail "_NET_WM_PING took $slowest ms to be answered"
    took=$(sed -n 's/^stopped //p' "$work/wait.txt")
    below "$took" 0.2 || fail "Stop took $took s to end the run"
    for name in "Packets Sent" "Packets Lost" "Packets Replied"; do
        assert_eq "$name after Stop" 0 "$(figure wait "$name")"
    done

    before=$(requests)
    app_under_test=$app
    app=$work/program
    run close 10.213.2.3
    app=$app_under_test
    took=$(sed -n 's/^closed //p' "$work/close.txt")
    below "$took" 0.5 || fail "the window took $took s to close"
    exit_written() { [[ -s $work/exit-code ]]; }
    wait_until 10 exit_written || fail "the program did not end after closing"
    assert_eq "exit code after closing during a wait" 0 "$(cat "$work/exit-code")"
    assert_eq "requests of the closed run" 1 "$(($(requests) - before))"

    netns_half_answering "$responder" 300 "$work/responder.log"
    responder_pid=$NETNS_RESPONDER_PID

    run mixed 10.213.2.2
    assert_eq "Packets Sent, value by value" "0 1 2 3 4 5 6 7 8 9 10" \
        "$(sed -n 's/^sent //p' "$work/mixed.txt" | tr '\n' ' ' | sed 's/ $//')"
    replies=$(grep -c '^status Ping Reply   TTL=  63	Delay =  3[0-9][0-9]$' "$work/mixed.txt" || true)
    timeouts=$(grep -c '^status Ping Time Out$' "$work/mixed.txt" || true)
    ((replies >= 4 && timeouts >= 4)) ||
        fail "the status line told $replies replies and $timeouts time-outs, expected 5 of each"
    assert_eq "Packets Replied" 5 "$(figure mixed "Packets Replied")"
    assert_eq "Packets Lost" 5 "$(figure mixed "Packets Lost")"
}

# The looks of a names case: "TIME STATE" lines, with the idle and the
# running window's states written as "idle" and "running".
idle_state="stop=0 ping=1  Ready...."
running_state="stop=1 ping=0 Pinging...."
looks() {
    sed -n 's/^look //p' "$work/$1.txt" |
        awk -v idle="$idle_state" -v running="$running_state" '{
            at = $1; state = substr($0, length($1) + 2)
            print at, (state == idle ? "idle" : state == running ? "running" : state)
        }'
}
# statuses CASE: the status line's texts read in turn, from the first look
# at the running state on, each text once however long it stood and
# whatever the buttons read meanwhile; then whether the last look was idle.
statuses() {
    awk -v running="$running_state" -v idle="$idle_state" '$1 == "look" {
        state = $0; sub(/^look [0-9.]* /, "", state)
        status = state; sub(/^stop=[^ ]* ping=[^ ]* /, "", status)
        if (state == running) on = 1
        if (on && status != last) { path = path (path == "" ? "" : "|") status; last = status }
    } END { print path (state == idle ? " (idle)" : " (not idle: " state ")") }' "$work/$1.txt"
}

# replies_quick CASE: from the first look at the running state on, the
# status line read only "Pinging....", replies from 10.213.2.2 each with a
# delay far below the 2 s lookup (the delay is the round trip alone), and at
# the end " Ready...." with the window idle.
replies_quick() {
    local path status delays="" shown
    local reply=$'^Ping Reply   TTL=  63\tDelay =  ([0-9]+)$'
    path=$(statuses "$1")
    [[ $path == *" Ready.... (idle)" ]] || fail "$1: not idle at the end: $path"
    path=${path%" Ready.... (idle)"}
    IFS='|' read -ra shown <<<"$path"
    [[ ${shown[0]} == "Pinging...." ]] || fail "$1: the run began with [${shown[0]}]"
    for status in "${shown[@]:1}"; do
        [[ $status =~ $reply ]] || fail "$1: status [$status] amid the replies"
        ((BASH_REMATCH[1] < 50)) || fail "$1: a reply's delay read ${BASH_REMATCH[1]} ms"
        delays+=" ${BASH_REMATCH[1]}"
    done
    [[ -n $delays ]] || fail "$1: no reply read on the status line"
    echo "ok: $1: the delays the status line read, each text once:$delays"
}
# running_at_once CASE: the running state read within 0.25 s of Ping.
running_at_once() {
    local first
    first=$(looks "$1" | awk '$2 == "running" { print $1; exit }')
    below "$first" 0.25 || fail "$1: the running state was first read at [$first] s: $(looks "$1")"
    echo "ok: $1: running at $first s"
}
# desktop_answered CASE UNTIL: every _NET_WM_PING answered within 1 s, none
# more than 0.75 s after the last, the last at UNTIL - 0.5 s or later.
desktop_answered() {
    local n lost slowest gap last
    read -r n lost slowest gap last < <(awk '$1 == "wm-ping" {
            n++; if ($3 == "none") lost++; else if ($3 + 0 > slowest) slowest = $3 + 0
            if (n > 1 && $2 - last > gap) gap = $2 - last
            last = $2
        } END { printf "%d %d %d %.3f %.3f\n", n, lost, slowest, gap, last }' "$work/$1.txt")
    ((n > 0 && lost == 0)) || fail "$1: $lost of $n _NET_WM_PING unanswered within 1 s"
    below "$gap" 0.75 || fail "$1: _NET_WM_PING went $gap s unasked"
    ! below "$last" "$(awk -v u="$2" 'BEGIN { print u - 0.5 }')" ||
        fail "$1: the last _NET_WM_PING at $last s, before $2 s"
    echo "ok: $1: $n _NET_WM_PING to $last s, all answered, the slowest in $slowest ms"
}
stopped_at_once() {
    local took
    took=$(sed -n 's/^stopped //p' "$work/$1.txt")
    below "$took" 0.2 || fail "$1: Stop took [$took] s to make the window idle"
    echo "ok: $1: idle $took s after Stop"
}
no_box() { ! grep '^box ' "$work/$1.txt" || fail "$1: an error box came"; }
box_of() { sed -n 's/^box [0-9.]* //p' "$work/$1.txt"; }
box_at() { sed -n 's/^box \([0-9.]*\) .*/\1/p' "$work/$1.txt"; }
nothing_counted() {
    local name
    for name in "Packets Sent" "Packets Lost" "Packets Replied"; do
        assert_eq "$1: $name" 0 "$(figure "$1" "$name")"
    done
}

names() {
    local host=peer.vandrel.test before case beside closed ended code queries name
    netns_name_server 10.213.2.53 "$work/never.log" never
    netns_name_server 10.213.2.54 "$work/late.log" after 2 10.213.2.2
    netns_name_server 10.213.2.55 "$work/nxdomain.log" nxdomain
    netns_name_server 10.213.2.56 "$work/servfail.log" servfail
    resolving() { netns_resolving "$name_server" "$@"; }
    via=resolving
    # name_case CASE SERVER MODE [ARG]: window_names.py MODE for the host,
    # asking the name server on SERVER.
    name_case() {
        name_server=$2
        before=$(requests)
        session "$1" window_names.py "$3" "$host" "${@:4}"
    }
    requests_of() { assert_eq "$1: echo requests on the wire" "$2" "$(($(requests) - before))"; }

    # An address, and LOCALHOST, are no names to look up: a run to each
    # with a silent name server goes as it would with none.
    local target
    name_server=10.213.2.53
    before=$(requests)
    for target in 10.213.2.2 LOCALHOST; do
        session "$target" window_names.py counted "$target"
        no_box "$target"
        assert_eq "$target: Packets Replied" 10 "$(figure "$target" "Packets Replied")"
    done
    assert_eq "echo requests to 10.213.2.2" 10 "$(($(requests) - before))"
    assert_eq "queries for an address and LOCALHOST" 0 "$(grep -vc '^ready$' "$work/never.log" || true)"

    name_case never-stop 10.213.2.53 stop
    running_at_once never-stop
    desktop_answered never-stop 11
    stopped_at_once never-stop
    # Nothing came of the lookup after Stop, also when the resolver gave up.
    assert_eq "never-stop: status texts read in turn" "Pinging....| Ready.... (idle)" \
        "$(statuses never-stop)"
    no_box never-stop
    nothing_counted never-stop
    requests_of never-stop 0
    (($(netns_queries "$work/never.log" "$host") > 0)) || fail "the lookup asked no name server"

    app_under_test=$app
    app=$work/program
    rm -f "$work/exit-code"
    name_case never-close 10.213.2.53 close "$work/exit-code"
    app=$app_under_test
    running_at_once never-close
    desktop_answered never-close 1
    assert_eq "never-close: status texts read before closing" "Pinging.... (not idle: $running_state)" \
        "$(statuses never-close)"
    closed=$(sed -n 's/^closed //p' "$work/never-close.txt")
    below "$closed" 0.2 || fail "never-close: the window took [$closed] s to close"
    read -r ended code < <(sed -n 's/^ended //p' "$work/never-close.txt")
    below "$ended" 0.5 || fail "never-close: the program took [$ended] s to end"
    assert_eq "never-close: exit code" 0 "$code"
    echo "ok: never-close: window gone in $closed s, program ended in $ended s"
    requests_of never-close 0

    name_case never-fail 10.213.2.53 fail
    running_at_once never-fail
    assert_eq "never-fail: the box" 'Socket Error # 11002\r\n' "$(box_of never-fail)"
    # The resolver gave up (10 s), and the window answered all through.
    ! below "$(box_at never-fail)" 9 || fail "never-fail: the box came at $(box_at never-fail) s"
    desktop_answered never-fail "$(box_at never-fail)"
    assert_eq "never-fail: status texts read in turn" "Pinging....| Ready.... (idle)" \
        "$(statuses never-fail)"
    nothing_counted never-fail
    requests_of never-fail 0

    local server number
    while read -r case server number; do
        name_case "$case" "$server" fail
        assert_eq "$case: the box" "Socket Error # $number\r\n" "$(box_of "$case")"
        below "$(box_at "$case")" 1 || fail "$case: the box came at $(box_at "$case") s"
        desktop_answered "$case" "$(box_at "$case")"
        nothing_counted "$case"
        requests_of "$case" 0
    done <<<"nxdomain 10.213.2.55 11001
servfail 10.213.2.56 11002"

    # Traffic no test wrote: the system's ping to the router beside the
    # runs against a host that answers.
    ip netns exec "$NS_CLIENT" ping -q -i 0.05 10.213.1.2 >"$work/ping.log" 2>&1 &
    ping_pid=$!
    ping_answered() { (($(counted input) > 0)); }
    wait_until 10 ping_answered || fail "the ping beside got no answer: $(cat "$work/ping.log")"
    beside=$(counted input)

    name_case delays 10.213.2.54 delays
    running_at_once delays
    desktop_answered delays 6
    replies_quick delays
    stopped_at_once delays
    no_box delays
    for name in "Max Delay" "Min Delay" "Average Delay"; do
        assert_eq "delays: $name" "<1ms" "$(figure delays "$name")"
    done
    assert_eq "delays: Packets Replied" 3 "$(figure delays "Packets Replied")"
    assert_eq "delays: Packets Sent" 3 "$(figure delays "Packets Sent")"
    requests_of delays 3
    # One lookup per exchange, the fourth stopped in flight.
    assert_eq "delays: A queries, one per exchange" 4 "$(netns_queries "$work/late.log" "$host")"

    queries=$(netns_queries "$work/late.log" "$host")
    name_case continuous 10.213.2.54 continuous
    running_at_once continuous
    desktop_answered continuous 4.6
    stopped_at_once continuous
    no_box continuous
    replies_quick continuous
    local shown sent
    shown=$(sed -n 's/^shown //p' "$work/continuous.txt")
    sent=$(figure continuous "Packets Sent")
    assert_eq "continuous: Packets Sent, as shown before Stop" "$shown" "$sent"
    assert_eq "continuous: Packets Sent" 1 "$sent"
    assert_eq "continuous: Replied plus Lost" "$sent" \
        "$(($(figure continuous "Packets Replied") + $(figure continuous "Packets Lost")))"
    requests_of continuous "$sent"
    assert_eq "continuous: A queries" 2 "$(($(netns_queries "$work/late.log" "$host") - queries))"

    stop_ping
    (($(counted input) > beside)) || fail "no reply to the ping beside came during the runs"
    echo "ok: replies to the ping beside during the runs: $(($(counted input) - beside))"
}

case $group in
waits) waits ;;
names) names ;;
esac
echo "PASS"
