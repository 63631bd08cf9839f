#!/usr/bin/env bash
# Runs the test program that drives the echo client as an ordinary user (see
# UnprivilegedClientTest.cpp) over the namespaces of netns.sh: the client
# namespace with ping_group_range open to TEST_GROUP, and one more, holding
# only loopback, with it closed.
# usage: unprivileged-client.sh PATH_TO_TEST_PROGRAM [GTEST_ARGS...]
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"

program=$1
shift
[[ $EUID -eq 0 ]] || skip "network namespaces and dropping to another user need root"

netns_build
NS_CLOSED="vp-closed-$net_suffix"
netns_add "$NS_CLOSED"
netns_ping_group "$NS_CLIENT" open
netns_ping_group "$NS_CLOSED" closed

VP_NS_OPEN=$NS_CLIENT VP_NS_CLOSED=$NS_CLOSED VP_TEST_USER=$TEST_USER VP_TEST_GROUP=$TEST_GROUP \
    "$program" "$@"
