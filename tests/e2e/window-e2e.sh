#!/usr/bin/env bash
# The real program, driven as a person would: on a private Xvfb screen and in
# a private network namespace whose nft counter sees every echo request it
# sends. Enter must start a counted run of exactly 10 requests to 127.0.0.1,
# and Alt+E must then close the program with exit code 0.
#
#   window-e2e.sh PATH/TO/vandrel-ping
#
# Needs root (namespaces, raw sockets); exits 77, a skip for ctest, otherwise.
set -uo pipefail

app=${1:?usage: window-e2e.sh PATH/TO/vandrel-ping}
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

cleanup() {
    local rc=$?
    if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
        kill -KILL "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
    fi
    if ((ns_made)); then
        local left
        mapfile -t left < <(ip netns pids "$ns" 2>/dev/null)
        ((${#left[@]} == 0)) || kill -KILL "${left[@]}" 2>/dev/null
        ip netns delete "$ns" || rc=1
    fi
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    if ((rc != 0)) && [[ -s $work/app.log ]]; then
        echo "--- program output ---" >&2
        cat "$work/app.log" >&2
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Echo requests leaving the namespace's stack, loopback included.
sent_requests() {
    ip netns exec "$ns" nft list chain ip vp out |
        sed -n 's/.*icmp type echo-request counter packets \([0-9]*\) .*/\1/p'
}

# wait_until SECONDS COMMAND...: generous deadlines, no timing assertions.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# Xvfb picks a free display itself and reports it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_until 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
xdpyinfo >/dev/null || fail "Xvfb on $DISPLAY does not answer"

ip netns add "$ns" || fail "cannot create network namespace $ns"
ns_made=1
ip -n "$ns" link set lo up
ip netns exec "$ns" nft -f - <<'EOF' || fail "cannot load the nft counter"
table ip vp {
    chain out {
        type filter hook output priority 0; policy accept;
        icmp type echo-request counter
    }
}
EOF

# X's unix socket lives in the file system, so the program reaches the
# display from inside its own network namespace.
ip netns exec "$ns" env DISPLAY="$DISPLAY" "$app" >"$work/app.log" 2>&1 &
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

# Focus starts in the address box, so Enter falls to the default button.
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
xdotool key Return
counted_ten() { [[ $(sent_requests) -ge 10 ]]; }
wait_until 30 counted_ten || fail "only $(sent_requests) echo requests after 30 s, expected 10"
# A counted run stops by itself: a time-out's worth later (1 s) an eleventh
# request would have shown up if it did not.
sleep 3
assert_eq "echo requests of the run" 10 "$(sent_requests)"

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
