#!/usr/bin/env bash
# Runs the Qt window's in-time test (WindowInTimeTest.cpp) in the client
# namespace of tests/net/netns.sh, whose peer 10.213.2.3 drops echo
# requests. Needs root (namespaces, raw ICMP); exits 77, a skip, otherwise.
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
netns_build
ip netns exec "$NS_CLIENT" "$program"
