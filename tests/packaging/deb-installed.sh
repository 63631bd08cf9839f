#!/usr/bin/env bash
# The Debian package's postinst run for real, with the real setcap, and
# still nothing on this machine changed: the package is unpacked
# (dpkg-deb -x) into a folder that stands for the target system's root, and
# the postinst runs with DPKG_ROOT naming it, inside a network namespace
# whose ping_group_range the test sets, first open to every group, then
# closed, then open again. Open: the program gets no capability, and the
# postinst says why; an ordinary user's window then pings over the ICMP
# datagram socket, with no helper beside it. Closed: the program gets
# cap_net_raw=ep, and the postinst says why; the window then pings through
# its helper, the only process left with the capability. Each time the
# window, on a private Xvfb screen, sends 10 echo requests to 127.0.0.1 on
# Enter and gets 10 replies. Open again (dpkg-reconfigure, which keeps the
# file): the capability is gone.
#
#   deb-installed.sh BUILD_DIR VERSION
#
# Needs root (file capabilities, namespaces); exits 77, a skip for ctest,
# otherwise.
set -uo pipefail

build=${1:?usage: deb-installed.sh BUILD_DIR VERSION} version=${2:?no version}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"
# shellcheck source=SCRIPTDIR/../support/echo-counters.sh
source "$here/../support/echo-counters.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"
# shellcheck source=SCRIPTDIR/../support/user-window.sh
source "$here/../support/user-window.sh"

[[ $EUID -eq 0 ]] || skip "file capabilities and network namespaces need root"
{ command -v setcap && command -v getcap; } >/dev/null || skip "no setcap or getcap here"

tmp=$(mktemp -d)
xvfb_pid=""
finish() {
    local rc=$1
    stop_user_window
    stop_xvfb
    if ((rc != 0)) && [[ -s $tmp/app.log ]]; then
        printf -- '--- program output ---\n%s\n' "$(cat "$tmp/app.log")" >&2
    fi
    rm -rf "$tmp"
    netns_teardown "$rc"
}
trap 'finish $?' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
host_sysctls_before=$(host_sysctls)

arch=$(dpkg --print-architecture) || fail "dpkg --print-architecture failed"
out=$(cd "$tmp" && cpack -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" 2>&1) ||
    fail "cpack failed:"$'\n'"$out"
deb=$tmp/out/vandrel-ping_${version}_$arch.deb
# The user must reach the program through every folder on the way.
chmod 755 "$tmp"
root=$tmp/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
dpkg-deb -e "$deb" "$tmp/control" || fail "dpkg-deb -e failed"
program=$root/usr/bin/vandrel-ping
install -d -m 700 -o "$TEST_USER" -g "$TEST_GROUP" "$tmp/runtime"

ns="vp-deb-$net_suffix"
netns_add "$ns"
load_echo_counters "$ns" || fail "cannot load the nft counters"
# The user's client cannot read root's X authority; the display is private
# to this test and reachable only through its local socket.
start_xvfb "$tmp" -ac || fail "no X screen"

status_field() { sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status"; }
for case in open closed reopened; do
    if [[ $case != closed ]]; then
        range="0 2147483647" # systemd's
        said="net.ipv4.ping_group_range ($range) lets every user ping without a right of its own; \
$program gets no capability"
        caps=""
    else
        range="1 0" # the kernel's own
        said="net.ipv4.ping_group_range ($range) does not admit every user; set cap_net_raw on \
$program,"
        caps="cap_net_raw=ep"
    fi
    ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="$range"
    out=$(ip netns exec "$ns" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DPKG_ROOT="$root" \
        /bin/sh "$tmp/control/postinst" configure "" 2>&1)
    assert_eq "$case: postinst exit code" 0 "$?"
    grep -qF -- "$said" <<<"$out" || fail "$case: postinst said [$out], not [$said]"
    echo "ok: $case: the postinst says what it did and why"
    assert_eq "$case: capability of the unpacked program" "$caps" \
        "$(getcap "$program" | sed "s:^$program *::")"
    [[ $case != reopened ]] || continue

    start_user_window "$ns" "$program" "$tmp/app.log" XDG_RUNTIME_DIR="$tmp/runtime" ||
        fail "$case: no window named 'Vandrel Ping v1.0' appeared within 30 s"
    assert_eq "$case: program's effective capabilities" 0000000000000000 \
        "$(status_field "$user_window_pid" CapEff)"
    helper=$(pgrep -P "$user_window_pid")
    if [[ $case == open ]]; then
        # No capability anywhere: the datagram socket carried the run.
        assert_eq "open: helper beside the program" "" "$helper"
        window_pings_ten "$ns"
    else
        [[ -n $helper ]] || fail "closed: no helper beside the program"
        # 0x2000 is CAP_NET_RAW alone.
        assert_eq "closed: helper's effective capabilities" 0000000000002000 \
            "$(status_field "$helper" CapEff)"
        # The range refuses the datagram socket, and the helper, which sleeps
        # until asked for a raw socket, must have woken for the run.
        woken=$(status_field "$helper" voluntary_ctxt_switches)
        window_pings_ten "$ns"
        (($(status_field "$helper" voluntary_ctxt_switches) > woken)) ||
            fail "closed: the helper was not asked for a socket during the run"
        echo "ok: closed: the helper served the run"
    fi
    close_user_window
done

# Unpacked where someone else owns a folder on the way, the program gets no
# capability, and the postinst says why.
ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="1 0"
chown "$TEST_USER" "$root/usr/bin"
out=$(ip netns exec "$ns" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DPKG_ROOT="$root" \
    /bin/sh "$tmp/control/postinst" configure "" 2>&1)
assert_eq "folder of $TEST_USER's: postinst exit code" 0 "$?"
said="$program gets no capability: $root/usr/bin is not root's; pings will need root"
grep -qF -- "$said" <<<"$out" || fail "folder of $TEST_USER's: postinst said [$out], not [$said]"
assert_eq "folder of $TEST_USER's: capability" "" "$(getcap "$program" | sed "s:^$program *::")"
chown root "$root/usr/bin"
echo "ok: the postinst sets no capability where a folder on the way is not root's"
echo "PASS"
