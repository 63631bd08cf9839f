#!/usr/bin/env bash
# A program given cap_net_raw as a file capability, run by an ordinary user
# where ping_group_range admits no one: its raw sockets come from its helper
# process, and the program itself, which loads libraries and plugins, holds
# no capability at all.
# usage: raw-capability.sh ICMP_PROBE VANDREL_PING HEADER_CHECK
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"

[[ $EUID -eq 0 ]] || skip "setting file capabilities and namespaces need root"
command -v setcap >/dev/null || skip "no setcap here"

work=$(mktemp -d)
app_pid=""
finish() {
    local rc=$?
    if [[ -n $app_pid ]]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    stop_xvfb
    rm -rf "$work"
    netns_teardown "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
chmod 755 "$work"
cp "$1" "$2" "$3" "$work/"
{ setcap cap_net_raw+ep "$work/icmp-probe" && setcap cap_net_raw+ep "$work/vandrel-ping" &&
    setcap cap_net_raw+ep "$work/header-check"; } ||
    skip "this file system keeps no capabilities"

ns="vp-cap-$net_suffix"
netns_add "$ns"
netns_ping_group "$ns" closed

# ping_group_range is closed, so only the helper's raw socket can carry
# these: the filtered socket queues the reply alone, not our own request.
out=$(ip netns exec "$ns" "${as_test_user[@]}" "$work/icmp-probe" 127.0.0.1 2 1000)
assert_eq "raw exchanges as $TEST_USER" 2 \
    "$(grep -c '^outcome=rkEchoReply bytes=72 from=127.0.0.1 type=0 .* ttl=64$' <<<"$out")"
# The same over IPv6: the helper opens raw ICMPv6 sockets too.
out=$(ip netns exec "$ns" "${as_test_user[@]}" "$work/icmp-probe" ::1 2 1000) ||
    fail "ICMPv6 exchanges as $TEST_USER: [$out]"
assert_eq "raw ICMPv6 exchanges as $TEST_USER" 2 \
    "$(grep -c '^outcome=rkEchoReply bytes=92 from=::1 type=129 .* ttl=64$' <<<"$out")"

mkdir -m 700 "$work/runtime"
chown "$TEST_USER" "$work/runtime"
# Started with a capability, the program keeps only the environment that a
# window needs, so it opens on a real screen (the user may reach it: -ac).
# Started straight from a privileged process (no env in between), which
# leaves a new process open to others of its user unless it closes itself.
start_xvfb "$work" -ac || fail "no X screen"
XDG_RUNTIME_DIR="$work/runtime" ip netns exec "$ns" "${as_test_user[@]}" "$work/vandrel-ping" &
app_pid=$!
helper=""
for _ in $(seq 100); do
    helper=$(pgrep -P "$app_pid" || true)
    [[ -n $helper ]] && break
    sleep 0.1
done
[[ -n $helper ]] || fail "no helper process beside the program"

caps() { grep -E "^$2:" "/proc/$1/status" | cut -f2; }
for set in CapPrm CapEff CapAmb; do
    assert_eq "program's $set" 0000000000000000 "$(caps "$app_pid" "$set")"
done
# 0x2000 is CAP_NET_RAW alone.
assert_eq "helper's CapPrm" 0000000000002000 "$(caps "$helper" CapPrm)"
assert_eq "helper's CapEff" 0000000000002000 "$(caps "$helper" CapEff)"
assert_eq "helper's user" "$(id -u "$TEST_USER")" "$(awk '/^Uid:/ {print $2}' "/proc/$helper/status")"
# Another process of the same user must not reach into either of them (the
# helper's channel, the sockets it handed over).
for pid in "$app_pid" "$helper"; do
    if "${as_test_user[@]}" ls "/proc/$pid/fd" >/dev/null 2>&1; then
        fail "process $pid lets another process of $TEST_USER read its descriptors"
    fi
done
# The raw sockets it is handed must not write IP headers of their own.
assert_eq "raw sockets with IP_HDRINCL and IPV6_HDRINCL, as $TEST_USER" \
    "raw socket; IP_HDRINCL refused"$'\n'"raw ICMPv6 socket; IPV6_HDRINCL refused"$'\n'"raw ICMPv6 socket; IPV6_HDRINCL at the raw level refused" \
    "$(ip netns exec "$ns" "${as_test_user[@]}" "$work/header-check")"

kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
# The helper goes with the program.
for _ in $(seq 50); do
    kill -0 "$helper" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$helper" 2>/dev/null && fail "helper $helper outlived the program"
echo "PASS: raw capability kept in the helper"
