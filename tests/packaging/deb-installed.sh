#!/usr/bin/env bash
# The Debian package's postinst run for real, with the real setcap, and
# still nothing on this machine changed: the package is unpacked
# (dpkg-deb -x) into a folder that stands for the target system's root, and
# the postinst runs with DPKG_ROOT naming it, inside a network namespace
# whose ping_group_range the test sets, first open to every group, then
# closed, then open again. Open: nothing gets a capability, and the
# postinst says why; an ordinary user's window then pings over the ICMP
# datagram socket, with no helper beside it. Closed: the helper, and nothing
# else in the package, gets cap_net_raw=ep, and the postinst says why; it
# also takes away the capability an install from before the helper left on
# the window. The window then pings through the helper it started for the
# run, which holds the raw sockets, while the window holds no capability and
# no raw socket. Each time the window, on a private Xvfb screen, sends 10 echo
# requests to 127.0.0.1 on Enter and gets 10 replies. Open again
# (dpkg-reconfigure, which keeps the file): the capability is gone. Last,
# where a folder above the helper is another user's, or others may write to
# it (sticky or not), the helper gets no capability and loses the one it had.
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
# shellcheck source=SCRIPTDIR/../support/scratch-folder.sh
source "$here/../support/scratch-folder.sh"

[[ $EUID -eq 0 ]] || skip "file capabilities and network namespaces need root"
{ command -v setcap && command -v getcap; } >/dev/null || skip "no setcap or getcap here"

# The helper gets a capability only in a folder of root's alone.
tmp=$(scratch_folder)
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
root=$tmp/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
dpkg-deb -e "$deb" "$tmp/control" || fail "dpkg-deb -e failed"
program=$root/usr/bin/vandrel-ping
helper=$root/usr/libexec/vandrel-ping/vandrel-ping-helper
install -d -m 700 -o "$TEST_USER" -g "$TEST_GROUP" "$tmp/runtime"

ns="vp-deb-$net_suffix"
netns_add "$ns"
load_echo_counters "$ns" || fail "cannot load the nft counters"
# The user's client cannot read root's X authority; the display is private
# to this test and reachable only through its local socket.
start_xvfb "$tmp" -ac || fail "no X screen"

status_field() { sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status"; }
# Every file of the unpacked package that carries a capability, with it.
caps_under_root() { getcap -r "$root" 2>/dev/null | LC_ALL=C sort; }
configure() { # WHAT: the postinst, as dpkg runs it on configure
    out=$(ip netns exec "$ns" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DPKG_ROOT="$root" \
        /bin/sh "$tmp/control/postinst" configure "" 2>&1)
    assert_eq "$1: postinst exit code" 0 "$?"
}
# The raw sockets of the namespace that process PID holds, by inode.
raw_sockets_of() { # PID
    local inodes
    # shellcheck disable=SC2016 # awk's own field
    inodes=$(ip netns exec "$ns" awk 'FNR > 1 {print $10}' /proc/net/raw /proc/net/raw6 | sort -u)
    find "/proc/$1/fd" -mindepth 1 -maxdepth 1 -printf '%l\n' 2>/dev/null |
        sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p' | sort -u | comm -12 - <(echo "$inodes")
}
for case in open closed reopened; do
    if [[ $case != closed ]]; then
        range="0 2147483647" # systemd's
        said="net.ipv4.ping_group_range ($range) lets every user ping without a right of its own; \
$helper gets no capability"
        caps=""
    else
        range="1 0" # the kernel's own
        said="net.ipv4.ping_group_range ($range) does not admit every user; set cap_net_raw on \
$helper,"
        caps="$helper cap_net_raw=ep"
        # What an install from before the helper left on the window.
        setcap cap_net_raw+ep "$program" || fail "cannot give the window a capability"
    fi
    ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="$range"
    configure "$case"
    grep -qF -- "$said" <<<"$out" || fail "$case: postinst said [$out], not [$said]"
    echo "ok: $case: the postinst says what it did and why"
    if [[ $case == closed ]]; then
        grep -qF -- "took away the capability left on $program" <<<"$out" ||
            fail "closed: postinst said [$out], nothing of the window's capability"
    fi
    assert_eq "$case: capabilities in the unpacked package" "$caps" "$(caps_under_root)"
    [[ $case != reopened ]] || continue

    start_user_window "$ns" "$program" "$tmp/app.log" XDG_RUNTIME_DIR="$tmp/runtime" ||
        fail "$case: no window named 'Vandrel Ping v1.0' appeared within 30 s"
    # The window starts its helper only when a run finds the datagram socket
    # refused, so a helper there afterwards was started for the run.
    assert_eq "$case: helper beside the program before the run" "" \
        "$(pgrep -P "$user_window_pid")"
    window_pings_ten "$ns"
    helper_pid=$(pgrep -P "$user_window_pid")
    if [[ $case == open ]]; then
        # No capability anywhere: the datagram socket carried the run.
        assert_eq "open: helper beside the program after the run" "" "$helper_pid"
    else
        [[ -n $helper_pid ]] || fail "closed: no helper beside the program after the run"
        assert_eq "closed: the window's child" "$helper" "$(readlink "/proc/$helper_pid/exe")"
        # It holds the raw sockets, and needs its capability no longer.
        [[ -n $(raw_sockets_of "$helper_pid") ]] || fail "closed: the helper holds no raw socket"
        assert_eq "closed: the helper's permitted capabilities" 0000000000000000 \
            "$(status_field "$helper_pid" CapPrm)"
        echo "ok: closed: the helper, started for the run, holds the raw sockets"
    fi
    # The window itself holds no capability and no raw socket, during the run.
    for set in CapEff CapPrm; do
        assert_eq "$case: the window's $set" 0000000000000000 \
            "$(status_field "$user_window_pid" "$set")"
    done
    assert_eq "$case: the window's raw sockets" "" "$(raw_sockets_of "$user_window_pid")"
    close_user_window
done

# Unpacked where someone else owns a folder on the way, or others may write
# to one, sticky or not, the helper gets no capability, loses the one it
# had, and the postinst says why. CASE:FOLDER:how it is made so.
ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="1 0"
libexec=$root/usr/libexec
for row in "user's:$libexec:chown $TEST_USER" "sticky:$libexec/vandrel-ping:chmod 1777"; do
    IFS=: read -r case folder how <<<"$row"
    configure "$case, before"
    assert_eq "$case: capabilities before" "$helper cap_net_raw=ep" "$(caps_under_root)"
    $how "$folder"
    configure "$case"
    chown root "$folder" && chmod 755 "$folder"
    why="$folder is not root's"
    [[ $how != chmod* ]] || why="others may write to $folder"
    said="$helper gets no capability: $why; pings will need root"
    grep -qF -- "$said" <<<"$out" || fail "$case: postinst said [$out], not [$said]"
    assert_eq "$case: capabilities" "" "$(caps_under_root)"
    echo "ok: $case: the postinst takes the capability away, and says why"
done
echo "PASS"
