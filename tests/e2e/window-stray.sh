#!/usr/bin/env bash
# The real program among echo traffic that it did not ask for: on a private
# Xvfb screen, in the client namespace of tests/net/netns.sh, the window
# pings the silent host 10.213.2.3 in a continuous run while the system's
# ping to 127.0.0.1 runs beside it in the same namespace, so that its raw
# socket sees a stream of echo requests and replies. Read over AT-SPI, as a
# screen reader reads it (window_stray.py): the status line must tell
# "Ping Time Out" and nothing but the run's own texts, and no reply may be
# counted, whatever arrived.
#
#   window-stray.sh PATH/TO/vandrel-ping
#
# Needs root (namespaces, raw ICMP); exits 77, a skip for ctest, otherwise.
set -euo pipefail

app=${1:?usage: window-stray.sh PATH/TO/vandrel-ping}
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

host=10.213.2.3
least_sent=3
work=$(mktemp -d)
xvfb_pid=""
ping_pid=""

stop_ping() {
    if [[ -n $ping_pid ]]; then
        kill -TERM "$ping_pid" 2>/dev/null || true
        wait "$ping_pid" 2>/dev/null || true
        ping_pid=""
    fi
}
# What the session started ends when its buses close; give it the time to.
session_gone() { [[ -z $(ip netns pids "$NS_CLIENT" 2>/dev/null) ]]; }
cleanup() {
    local rc=$1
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

# The answers to the ping beside, and the window's own requests.
ip netns exec "$NS_CLIENT" nft -f - <<EOF
table ip vp_window {
    chain input {
        type filter hook input priority filter; policy accept;
        ip saddr 127.0.0.1 icmp type echo-reply counter
    }
    chain output {
        type filter hook output priority filter; policy accept;
        ip daddr $host icmp type echo-request counter
    }
}
EOF
counted() { # CHAIN
    ip netns exec "$NS_CLIENT" nft list chain ip vp_window "$1" |
        sed -n 's/.*counter packets \([0-9]*\) .*/\1/p'
}

start_xvfb "$work" || fail "no X screen"
install -d -m 700 "$work/runtime"

ip netns exec "$NS_CLIENT" ping -q -i 0.01 127.0.0.1 >"$work/ping.log" 2>&1 &
ping_pid=$!
ping_answered() { (($(counted input) > 0)); }
wait_until 10 ping_answered || fail "the ping beside got no answer: $(cat "$work/ping.log")"
stray_before=$(counted input)

atspi_session --in "$NS_CLIENT" "$work/runtime" "$app" "$here/window_stray.py" "$host" "$least_sent" \
    >"$work/run.txt" 2>"$work/session.log" ||
    fail "the run could not be driven over AT-SPI: $(cat "$work/run.txt")"
stray=$(($(counted input) - stray_before))
requests=$(counted output)
stop_ping
cat "$work/run.txt"

# The traffic beside was there, and the window's requests left.
((stray > 0)) || fail "no reply to the ping beside arrived during the run"
echo "ok: replies to the ping beside during the run: $stray"
figure() { sed -n "s/^label $1 //p" "$work/run.txt"; }
sent=$(figure "Packets Sent")
if ! [[ $sent =~ ^[0-9]+$ ]] || ((sent < least_sent)); then
    fail "Packets Sent: expected $least_sent or more, got [$sent]"
fi
assert_eq "echo requests to $host" "$sent" "$requests"

# The status line told each time-out and nothing else of the run.
grep -qx "status Ping Time Out" "$work/run.txt" || fail "the status line never read 'Ping Time Out'"
others=$(grep '^status ' "$work/run.txt" |
    grep -vx -e 'status Ping Time Out' -e 'status Pinging....' -e 'status  Ready....' || true)
[[ -z $others ]] || fail "the status line also read: $others"
assert_eq "Packets Replied" 0 "$(figure "Packets Replied")"
assert_eq "Packets Lost" "$sent" "$(figure "Packets Lost")"
assert_eq "IP Address" 0.0.0.0 "$(figure "IP Address")"
assert_eq "Packet Loss Ratio" 100% "$(figure "Packet Loss Ratio")"
echo "PASS"
