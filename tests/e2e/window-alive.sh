#!/usr/bin/env bash
# The real program while it waits for a host that never answers: on a
# private Xvfb screen, in the client namespace of tests/net/netns.sh, the
# window pings the silent host 10.213.2.3 with its 1000 ms time-out, read
# over AT-SPI with a 400 ms limit on each call (window_alive.py). Through
# the first wait it must answer, show "Pinging...." with Stop enabled and
# Ping disabled; Stop pressed 600 ms into that wait must end the run at
# once, with the abandoned exchange counted nowhere.
#
#   window-alive.sh PATH/TO/vandrel-ping
#
# Needs root (namespaces, raw ICMP); exits 77, a skip for ctest, otherwise.
set -euo pipefail

app=${1:?usage: window-alive.sh PATH/TO/vandrel-ping}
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
session_gone() { [[ -z $(ip netns pids "$NS_CLIENT" 2>/dev/null) ]]; }
cleanup() {
    local rc=$1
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
install -d -m 700 "$work/runtime"
atspi_session --in "$NS_CLIENT" "$work/runtime" "$app" "$here/window_alive.py" 10.213.2.3 \
    >"$work/run.txt" 2>"$work/session.log" ||
    fail "the window could not be read while it waited: $(cat "$work/run.txt")"
cat "$work/run.txt"

running=$(grep -c '^running [0-9.]* Pinging.... stop=1 ping=0$' "$work/run.txt" || true)
assert_eq "looks that found the running state" 4 "$running"
took=$(sed -n 's/^stopped //p' "$work/run.txt")
awk -v t="$took" 'BEGIN { exit !(t < 0.2) }' || fail "Stop took ${took} s to end the run"
figure() { sed -n "s/^label $1 //p" "$work/run.txt"; }
for name in "Packets Sent" "Packets Lost" "Packets Replied"; do
    assert_eq "$name" 0 "$(figure "$name")"
done
echo "PASS"
