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
window_family=ip
least_sent=3
# shellcheck source=SCRIPTDIR/beside-ping.sh
source "$here/beside-ping.sh"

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

run_beside_ping "$here/window_stray.py" "$host" "$least_sent" 127.0.0.1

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
