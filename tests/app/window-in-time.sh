#!/usr/bin/env bash
# Runs the Qt window's in-time test (WindowInTimeTest.cpp) in the client
# namespace of tests/net/netns.sh, whose peer 10.213.2.3 drops echo
# requests, with the system's ping running beside it. Needs root
# (namespaces, raw ICMP); exits 77, a skip, otherwise.
#
#   window-in-time.sh PATH/TO/window_in_time_tests
set -euo pipefail
program=${1:?usage: window-in-time.sh PATH/TO/window_in_time_tests}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"

[[ $EUID -eq 0 ]] || skip "needs root for the network namespaces and raw ICMP"
ping_pid=""
stop_ping() {
    if [[ -n $ping_pid ]]; then
        kill -TERM "$ping_pid" 2>/dev/null || true
        wait "$ping_pid" 2>/dev/null || true
        ping_pid=""
    fi
}
netns_build
trap 'rc=$?; stop_ping; netns_teardown "$rc"' EXIT

# The system's ping to loopback beside the window: its requests and replies
# reach the window's raw socket too, and none may end an exchange or count.
ip netns exec "$NS_CLIENT" ping -q -i 0.01 127.0.0.1 >/dev/null 2>&1 &
ping_pid=$!
ip netns exec "$NS_CLIENT" "$program"
kill -0 "$ping_pid" 2>/dev/null || fail "the ping beside had ended"
