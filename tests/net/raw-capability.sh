#!/usr/bin/env bash
# A program given cap_net_raw as a file capability, run by an ordinary user
# where ping_group_range admits no one: the raw sockets stay in its helper
# process, the program gets stand-ins for them, and the program itself,
# which loads libraries and plugins, holds no capability at all.
# usage: raw-capability.sh ICMP_PROBE VANDREL_PING STAND_IN_CHECK
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"
# shellcheck source=SCRIPTDIR/../support/raw-sockets.sh
source "$here/../support/raw-sockets.sh"

[[ $EUID -eq 0 ]] || skip "setting file capabilities and namespaces need root"
command -v setcap >/dev/null || skip "no setcap here"

work=$(mktemp -d)
app_pid=""
beside=()
finish() {
    local rc=$? pid
    for pid in $app_pid "${beside[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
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
    setcap cap_net_raw+ep "$work/stand-in-check"; } ||
    skip "this file system keeps no capabilities"

ns="vp-cap-$net_suffix"
netns_add "$ns"
netns_ping_group "$ns" closed

# ping_group_range is closed, so only the helper's raw socket can carry
# these: the filtered socket queues the reply alone, not our own request.
out=$(ip netns exec "$ns" "${as_test_user[@]}" "$work/icmp-probe" 127.0.0.1 2 1000)
assert_eq "raw exchanges as $TEST_USER" 2 \
    "$(grep -c '^outcome=rkEchoReply bytes=72 from=127.0.0.1 type=0 .* ttl=64$' <<<"$out")"
# The same over IPv6: the helper keeps a raw ICMPv6 socket too.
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
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
# The helper goes with the program.
for _ in $(seq 50); do
    kill -0 "$helper" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$helper" 2>/dev/null && fail "helper $helper outlived the program"

# What the program's code, or a library in it, can do with the raw sockets it
# asks for: each is a stand-in; requests written to it by hand leave only as
# our own echo requests to one unicast address; and with the system's ping
# beside (another identifier) it hands over our reply alone.
ip netns exec "$ns" ping -n -q -i 0.01 -w 30 127.0.0.1 >/dev/null 2>&1 &
beside+=($!)
ip netns exec "$ns" ping -6 -n -q -i 0.01 -w 30 ::1 >/dev/null 2>&1 &
beside+=($!)
sleep 0.3
expected="v4: stand-in
v4 IP_HDRINCL: refused
v4 unreachable (type 3): EPERM
v4 echo reply (type 0): EPERM
v4 redirect (type 5): EPERM
v4 code 1: EPERM
v4 another identifier: EPERM
v4 53 bytes: EPERM
v4 7 bytes: EPERM
v4 to 224.0.0.1: EPERM
v4 time-to-live 0: EPERM
v4 time-to-live 256: EPERM
v4 a cut header: EPERM
v4 not a request: EPERM
v4 echo request, time-to-live 9: sent 52
v4 after: our replies 1, others 0
v6: stand-in
v6 router advertisement (type 134): EPERM
v6 unreachable (type 1): EPERM
v6 echo request (IPv4's type 8): EPERM
v6 to ff02::1: EPERM
v6 echo request: sent 52
v6 after: our replies 1, others 0"
assert_eq "stand-ins, as $TEST_USER" "$expected" \
    "$(ip netns exec "$ns" "${as_test_user[@]}" "$work/stand-in-check")"

# A run of exchanges, IPv4 then IPv6: no descriptor of the program's is a raw
# socket at any time, while its helper's are.
for host in 127.0.0.1 ::1; do
    ip netns exec "$ns" "${as_test_user[@]}" "$work/icmp-probe" -q "$host" 3000 1000 \
        >"$work/run.out" 2>&1 &
    app_pid=$!
    raw_only_in_helper "$ns" "$app_pid" 20 "a run to $host"
    wait "$app_pid" || fail "the run to $host failed: $(cat "$work/run.out")"
    app_pid=""
    grep -q 'rkEchoReply=3000 rkTimedOut=0 ' "$work/run.out" ||
        fail "the run to $host: $(cat "$work/run.out")"
done

# A helper stopped mid-run is given up within about a second: the exchange
# that waits on it reports that its send was aborted, or, when it was
# asking for a new stand-in, that no socket could be had; the program ends
# on its own. The helper does not stay behind.
ip netns exec "$ns" "${as_test_user[@]}" "$work/icmp-probe" 127.0.0.1 100000 1000 \
    >"$work/stopped.out" 2>&1 &
app_pid=$!
helper=""
for _ in $(seq 50); do
    helper=$(pgrep -P "$app_pid" || true)
    [[ -n $helper ]] && grep -q rkEchoReply "$work/stopped.out" && break
    sleep 0.05
done
[[ -n $helper ]] || fail "no helper beside the probe"
kill -STOP "$helper"
stopped=$(date +%s%N)
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$app_pid" 2>/dev/null && fail "the probe still waits on a stopped helper"
waited_ms=$((($(date +%s%N) - stopped) / 1000000))
wait "$app_pid" || true
app_pid=""
((waited_ms < 4000)) || fail "a stopped helper held the probe ${waited_ms} ms"
last=$(tail -n 1 "$work/stopped.out")
[[ $last == "exception=EIdInvalidSocket message=Cannot allocate socket." ||
    $last == 'exception=EIdSocketError message=Socket Error # 10053\r\nSoftware caused connection abort.' ]] ||
    fail "last word with a stopped helper: $last"
kill -0 "$helper" 2>/dev/null && fail "the stopped helper $helper stayed behind"
echo "PASS: raw capability kept in the helper"
