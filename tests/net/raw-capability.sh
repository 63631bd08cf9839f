#!/usr/bin/env bash
# The program run by an ordinary user where ping_group_range admits no one,
# with a copy of vandrel-ping-helper given cap_net_raw where the program
# looks for it (libexec/vandrel-ping/ beside the program's folder): the
# program, which holds no capability, gets stand-ins from the helper, and
# the raw sockets stay in the helper's process.
# usage: raw-capability.sh ICMP_PROBE STAND_IN_CHECK HELPER
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/netns.sh
source "$here/netns.sh"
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
    rm -rf "$work"
    netns_teardown "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
# Laid out as an install lays it out, every folder root's.
chmod 755 "$work"
install -d -m 755 "$work/bin" "$work/libexec/vandrel-ping"
install -m 755 "$1" "$2" "$work/bin/"
helper_file=$work/libexec/vandrel-ping/vandrel-ping-helper
install -m 755 "$3" "$helper_file"
setcap cap_net_raw+ep "$helper_file" || skip "this file system keeps no capabilities"
probe=$work/bin/icmp-probe
for file in "$probe" "$work/bin/stand-in-check"; do
    assert_eq "capabilities of ${file##*/}" "" "$(getcap "$file")"
done

ns="vp-cap-$net_suffix"
netns_add "$ns"
netns_ping_group "$ns" closed

# ping_group_range is closed, so only the helper's raw socket can carry
# these: the filtered socket queues the reply alone, not our own request.
out=$(ip netns exec "$ns" "${as_test_user[@]}" "$probe" 127.0.0.1 2 1000)
assert_eq "exchanges through the helper as $TEST_USER" 2 \
    "$(grep -c '^outcome=rkEchoReply bytes=72 from=127.0.0.1 type=0 .* ttl=64$' <<<"$out")"
out=$(ip netns exec "$ns" "${as_test_user[@]}" "$probe" ::1 2 1000) ||
    fail "ICMPv6 exchanges as $TEST_USER: [$out]"
assert_eq "ICMPv6 exchanges through the helper as $TEST_USER" 2 \
    "$(grep -c '^outcome=rkEchoReply bytes=92 from=::1 type=129 .* ttl=64$' <<<"$out")"

# What the program's code, or a library in it, can do with the raw sockets it
# asks for: each is a stand-in; the seam sets the time-to-live alone;
# requests written to it by hand leave only as our own echo requests to one
# unicast address; and with the system's ping beside (another identifier)
# it hands over our reply alone.
ip netns exec "$ns" ping -n -q -i 0.01 -w 30 127.0.0.1 >/dev/null 2>&1 &
beside+=($!)
ip netns exec "$ns" ping -6 -n -q -i 0.01 -w 30 ::1 >/dev/null 2>&1 &
beside+=($!)
sleep 0.3
expected="v4: stand-in
v4 IP_HDRINCL: refused 10013
v4 time-to-live 9: set
v4 unreachable (type 3): EPERM
v4 echo reply (type 0): EPERM
v4 redirect (type 5): EPERM
v4 code 1: EPERM
v4 another identifier: EPERM
v4 identifier's high byte only: EPERM
v4 53 bytes: EPERM
v4 7 bytes: EPERM
v4 to 224.0.0.1: EPERM
v4 to 239.255.255.250: EPERM
v4 to 255.255.255.255: EPERM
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
v6 to ::: EPERM
v6 echo request: sent 52
v6 after: our replies 1, others 0"
assert_eq "stand-ins, as $TEST_USER" "$expected" \
    "$(ip netns exec "$ns" "${as_test_user[@]}" "$work/bin/stand-in-check")"

# A run of 3,000 exchanges to each family: no descriptor of the program's is
# a raw socket at any time, while its helper's are.
for host in 127.0.0.1 ::1; do
    ip netns exec "$ns" "${as_test_user[@]}" "$probe" -q "$host" 3000 1000 \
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
#
# Before it is stopped, in the middle of that run: neither process holds a
# capability (the helper drops its own once its raw sockets are open), the
# helper runs as the user, its output goes nowhere, and it holds none of the
# program's descriptors: the probe starts with one open that is not closed
# on exec.
ip netns exec "$ns" "${as_test_user[@]}" "$probe" 127.0.0.1 100000 1000 \
    >"$work/stopped.out" 2>&1 3<"$work/bin/stand-in-check" &
app_pid=$!
helper=""
for _ in $(seq 50); do
    helper=$(pgrep -P "$app_pid" || true)
    [[ -n $helper ]] && grep -q rkEchoReply "$work/stopped.out" && break
    sleep 0.05
done
[[ -n $helper ]] || fail "no helper beside the probe"
caps() { grep -E "^$2:" "/proc/$1/status" | cut -f2; }
for set in CapPrm CapEff CapAmb; do
    assert_eq "program's $set during a run" 0000000000000000 "$(caps "$app_pid" "$set")"
    assert_eq "helper's $set during a run" 0000000000000000 "$(caps "$helper" "$set")"
done
assert_eq "helper's user" "$(id -u "$TEST_USER")" "$(awk '/^Uid:/ {print $2}' "/proc/$helper/status")"
assert_eq "the probe's extra descriptor" "$work/bin/stand-in-check" "$(readlink "/proc/$app_pid/fd/3")"
assert_eq "helper's standard output" /dev/null "$(readlink "/proc/$helper/fd/1")"
others=$(find "/proc/$helper/fd" -mindepth 1 ! -name 0 ! -name 1 ! -name 2 -printf '%l\n' |
    grep -v '^socket:' || true)
assert_eq "helper's descriptors above 2 that are no socket" "" "$others"
[[ -n $(raw_inodes "$ns" "$helper") ]] || fail "the helper holds no raw socket during a run"
assert_eq "the probe's raw sockets during a run" "" "$(raw_inodes "$ns" "$app_pid")"
# Another process of the same user must not reach into the helper.
if "${as_test_user[@]}" ls "/proc/$helper/fd" >/dev/null 2>&1; then
    fail "the helper lets another process of $TEST_USER read its descriptors"
fi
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
echo "ok: a stopped helper was given up after ${waited_ms} ms: $last"
kill -0 "$helper" 2>/dev/null && fail "the stopped helper $helper stayed behind"
echo "PASS: the raw sockets stay in the helper, the program holds no capability"
