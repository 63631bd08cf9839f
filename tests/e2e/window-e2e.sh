#!/usr/bin/env bash
# The real program, driven as a person would: on a private Xvfb screen and in
# a private network namespace whose nft counters see every echo request it
# sends and every echo reply that comes back. Enter must start a counted run
# of exactly 10 requests to 127.0.0.1, all answered, and Alt+E must then
# close the program with exit code 0.
#
#   window-e2e.sh PATH/TO/vandrel-ping [root|user]
#
# root runs the program as root, over a raw socket; user runs it as the
# ordinary user of the network tests (tests/net/netns.sh), with no
# capabilities, over the ICMP datagram socket that the namespace's
# ping_group_range opens to that user's group.
#
# Needs root either way (namespaces, dropping to the user); exits 77, a skip
# for ctest, otherwise.
set -uo pipefail

app=${1:?usage: window-e2e.sh PATH/TO/vandrel-ping [root|user]}
as=${2:-root}
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: needs root for the network namespace and raw ICMP"
    exit 77
fi

ns="vp-e2e-$$-$RANDOM"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
ns_made=0

# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$(dirname "$0")/../support/xvfb.sh"
# shellcheck source=SCRIPTDIR/../support/echo-counters.sh
source "$(dirname "$0")/../support/echo-counters.sh"
# The user, its group and ping_group_range are those of the network tests.
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$(dirname "$0")/../net/netns.sh"
runner=()
app_env=()
xvfb_access=()
case $as in
root) ;;
user)
    runner=("${as_test_user[@]}")
    # The user's client cannot read root's X authority. The display is
    # private to this test and reachable only through its local socket.
    xvfb_access=(-ac)
    ;;
*) fail "unknown variant [$as]" ;;
esac

cleanup() {
    local rc=$?
    stop_program
    if ((ns_made)); then
        local left
        mapfile -t left < <(ip netns pids "$ns" 2>/dev/null)
        ((${#left[@]} == 0)) || kill -KILL "${left[@]}" 2>/dev/null
        ip netns delete "$ns" || rc=1
    fi
    finish_screen_test "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Echo requests leaving the namespace's stack, loopback included, and echo
# replies arriving at it.
sent_requests() { echo_counted "$ns" out echo-request; }
received_replies() { echo_counted "$ns" in echo-reply; }

start_xvfb "$work" "${xvfb_access[@]}" || fail "no X screen"
xdpyinfo >/dev/null || fail "Xvfb on $DISPLAY does not answer"

ip netns add "$ns" || fail "cannot create network namespace $ns"
ns_made=1
ip -n "$ns" link set lo up
load_echo_counters "$ns" || fail "cannot load the nft counters"
if [[ $as == user ]]; then
    netns_ping_group "$ns" open
    # Qt wants a runtime directory of the user's own; left to itself it
    # would make /tmp/runtime-USER, which outlives the test.
    chmod 711 "$work"
    install -d -m 700 -o "$TEST_USER" -g "$TEST_GROUP" "$work/runtime"
    app_env=(XDG_RUNTIME_DIR="$work/runtime")
fi

# X's unix socket lives in the file system, so the program reaches the
# display from inside its own network namespace. It takes no command line:
# were Qt to read these options, the window would open elsewhere, under
# another caption and size, or not at all (a display that does not exist).
qt_options=(-qwindowtitle Wrong -qwindowgeometry 200x100+10+10 -reverse -display :9999)
ip netns exec "$ns" "${runner[@]}" env DISPLAY="$DISPLAY" "${app_env[@]}" "$app" "${qt_options[@]}" \
    >"$work/app.log" 2>&1 &
app_pid=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --all --pid "$app_pid" \
    --name '^Vandrel Ping v1\.0$' | head -n1)
[[ -n $window ]] || fail "no window named 'Vandrel Ping v1.0' appeared within 30 s"
assert_eq "caption" "Vandrel Ping v1.0" "$(xdotool getwindowname "$window")"
# No window manager runs here, so the window sits exactly where and as large
# as the program asked.
eval "$(xdotool getwindowgeometry --shell "$window")"
assert_eq "client size" 428x201 "${WIDTH}x${HEIGHT}"
assert_eq "position" 300,250 "$X,$Y"
# The icon is a compiled-in resource; if it failed to load, Qt would set no
# _NET_WM_ICON at all. Its first two numbers are the width and height.
assert_eq "window icon size" "32, 32" \
    "$(xprop -id "$window" -notype 32c _NET_WM_ICON | sed -n 's/^_NET_WM_ICON = \([0-9]*, [0-9]*\),.*/\1/p')"
assert_eq "requests before Enter" 0 "$(sent_requests)"
if [[ $as == user ]]; then
    # Only ping_group_range may let the program reach ICMP: no root, no
    # supplementary group, no capability left.
    status_field() {
        sed -n "s/^$1:[[:space:]]*//p" "/proc/$app_pid/status" | tr -s '[:space:]' ' ' | sed 's/ $//'
    }
    uid=$(id -u "$TEST_USER")
    gid=$(getent group "$TEST_GROUP" | cut -d: -f3)
    assert_eq "program's user ids" "$uid $uid $uid $uid" "$(status_field Uid)"
    assert_eq "program's group ids" "$gid $gid $gid $gid" "$(status_field Gid)"
    assert_eq "program's supplementary groups" "" "$(status_field Groups)"
    assert_eq "program's effective capabilities" 0000000000000000 "$(status_field CapEff)"
fi

# Focus starts in the address box, so Enter falls to the default button.
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
xdotool key Return
counted_ten() { [[ $(sent_requests) -ge 10 ]]; }
wait_until 30 counted_ten || fail "only $(sent_requests) echo requests after 30 s, expected 10"
# A counted run stops by itself: a time-out's worth later (1 s) an eleventh
# request would have shown up if it did not.
sleep 3
assert_eq "echo requests of the run" 10 "$(sent_requests)"
assert_eq "echo replies of the run" 10 "$(received_replies)"

xdotool key alt+e
# An exited child stays a zombie until waited for, and kill -0 still
# reaches a zombie: read its state instead.
exited() { [[ $(sed 's/.*) //' "/proc/$app_pid/stat" 2>/dev/null) != [^Z]* ]]; }
wait_until 15 exited || fail "the program still runs 15 s after Alt+E"
wait "$app_pid"
status=$?
app_pid=""
assert_eq "exit code" 0 "$status"
echo "PASS"
