#!/usr/bin/env bash
# The real program while it waits, on a private Xvfb screen in the client
# namespace of tests/net/netns.sh, read over AT-SPI with a 400 ms limit on
# each call and pinged as a window manager pings (window_alive.py):
#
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
#   window-alive.sh PATH/TO/vandrel-ping PATH/TO/delayed-echo-responder
#
# Needs root (namespaces, raw ICMP); exits 77, a skip for ctest, otherwise.
set -euo pipefail

app=${1:?usage: window-alive.sh PATH/TO/vandrel-ping PATH/TO/delayed-echo-responder}
responder=${2:?usage: window-alive.sh PATH/TO/vandrel-ping PATH/TO/delayed-echo-responder}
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
session_gone() { [[ -z $(ip netns pids "$NS_CLIENT" 2>/dev/null) ]]; }
cleanup() {
    local rc=$1
    if [[ -n $responder_pid ]]; then
        kill -TERM "$responder_pid" 2>/dev/null || true
        wait "$responder_pid" 2>/dev/null || true
    fi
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

# run MODE HOST: one session of the driver; its lines in $work/MODE.txt.
run() {
    install -d -m 700 "$work/runtime-$1"
    atspi_session --in "$NS_CLIENT" "$work/runtime-$1" "$app" "$here/window_alive.py" "$1" "$2" \
        >"$work/$1.txt" 2>"$work/session.log" ||
        fail "the window could not be read while it ran ($1): $(cat "$work/$1.txt")"
    cat "$work/$1.txt"
    wait_until 15 session_gone || fail "the session of $1 did not end"
}
figure() { sed -n "s/^label $2 //p" "$work/$1.txt"; }

run wait 10.213.2.3
assert_eq "Time Out" 5000 "$(sed -n 's/^timeout //p' "$work/wait.txt")"
looks=$(grep -c '^running [0-9.]* Pinging.... stop=1 ping=0 wm-ping=[0-9]*$' "$work/wait.txt" || true)
assert_eq "looks that found the running state and an answer to _NET_WM_PING" 4 "$looks"
slowest=$(sed -n 's/.* wm-ping=\([0-9]*\)$/\1/p' "$work/wait.txt" | sort -n | tail -n1)
((slowest <= 100)) || fail "_NET_WM_PING took $slowest ms to be answered"
took=$(sed -n 's/^stopped //p' "$work/wait.txt")
awk -v t="$took" 'BEGIN { exit !(t < 0.2) }' || fail "Stop took $took s to end the run"
for name in "Packets Sent" "Packets Lost" "Packets Replied"; do
    assert_eq "$name after Stop" 0 "$(figure wait "$name")"
done

# The program's exit code, written down by a wrapper that the session
# starts in its place.
printf '#!/bin/sh\n"%s"\necho $? >"%s"\n' "$app" "$work/exit-code" >"$work/program"
chmod +x "$work/program"
ip netns exec "$NS_CLIENT" nft -f - <<'NFT'
table ip vp_alive {
    chain output {
        type filter hook output priority filter; policy accept;
        ip daddr 10.213.2.3 icmp type echo-request counter
    }
}
NFT
requests() {
    ip netns exec "$NS_CLIENT" nft list chain ip vp_alive output |
        sed -n 's/.*counter packets \([0-9]*\) .*/\1/p'
}
app_under_test=$app
app=$work/program
run close 10.213.2.3
app=$app_under_test
took=$(sed -n 's/^closed //p' "$work/close.txt")
awk -v t="$took" 'BEGIN { exit !(t < 0.5) }' || fail "the window took $took s to close"
exit_written() { [[ -s $work/exit-code ]]; }
wait_until 10 exit_written || fail "the program did not end after closing"
assert_eq "exit code after closing during a wait" 0 "$(cat "$work/exit-code")"
assert_eq "requests of the closed run" 1 "$(requests)"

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
echo "PASS"
