#!/usr/bin/env bash
# A program given cap_net_raw as a file capability, run by an ordinary user
# where ping_group_range admits no one: its raw sockets come from its helper
# process, and the program itself, which loads libraries and plugins, holds
# no capability at all.
# usage: raw-capability.sh PATH_TO_ICMP_PROBE PATH_TO_VANDREL_PING
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"

[[ $EUID -eq 0 ]] || skip "setting file capabilities and namespaces need root"
command -v setcap >/dev/null || skip "no setcap here"

work=$(mktemp -d)
app_pid=""
finish() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    rm -rf "$work"
    netns_teardown
}
trap finish EXIT
chmod 755 "$work"
cp "$1" "$2" "$work/"
{ setcap cap_net_raw+ep "$work/icmp-probe" && setcap cap_net_raw+ep "$work/vandrel-ping"; } ||
    skip "this file system keeps no capabilities"

ns="vp-cap-$net_suffix"
netns_add "$ns"
netns_ping_group "$ns" closed

# A raw socket on loopback reads its own request first: type 8, TTL 128.
out=$(ip netns exec "$ns" "${as_test_user[@]}" "$work/icmp-probe" 127.0.0.1 2 1000)
assert_eq "raw exchanges as $TEST_USER" 2 \
    "$(grep -c '^outcome=rkEchoReply bytes=72 from=127.0.0.1 type=8 .* ttl=128$' <<<"$out")"

mkdir -m 700 "$work/runtime"
chown "$TEST_USER" "$work/runtime"
ip netns exec "$ns" "${as_test_user[@]}" env QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$work/runtime" "$work/vandrel-ping" &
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
