#!/usr/bin/env bash
# The window, which holds no capability, started by an ordinary user where
# ping_group_range admits no one, laid out as an install lays it out with a
# copy of vandrel-ping-helper given cap_net_raw in libexec/vandrel-ping/
# beside the window's folder, every folder root's.
#
#   window-capability.sh PATH/TO/vandrel-ping PATH/TO/vandrel-ping-helper STYLE_PLUGIN helper|preferences
#
# helper: the user names a style plugin of their own (QT_PLUGIN_PATH and
# QT_STYLE_OVERRIDE). The window opens on the X screen with no helper
# beside it (it is started at the first ping) and no capability; Enter
# sends 10 echo requests to 127.0.0.1 and gets 10 replies, as the
# namespace's nft counters see them, then 10 of 10 to ::1; during a
# continuous run to ::1 no descriptor of the window's process is a raw
# socket and it holds no capability, while the helper holds the raw
# sockets. The window loaded the style, like any program; the helper, which
# is started with an empty environment and links no Qt, loaded nothing of
# the user's.
#
# preferences: the same window with a German locale (LC_ALL=de_DE.UTF-8;
# Qt knows it even where glibc has no such locale), double scale
# (QT_SCALE_FACTOR=2) and the user's own D-Bus session, pinging through the
# helper. Read inside that session by secure_preferences.py: the controls on
# the accessibility bus (AT-SPI), a client area of 856x402 instead of
# 428x201, and after a run of 150 in which nft drops the first echo
# request, a loss ratio of "0,66%".
#
# Needs root (file capabilities, namespaces); exits 77, a skip for ctest,
# otherwise.
set -uo pipefail

usage="usage: window-capability.sh PATH/TO/vandrel-ping PATH/TO/vandrel-ping-helper STYLE_PLUGIN helper|preferences"
app=${1:?$usage} helper_program=${2:?$usage} style=${3:?$usage} case=${4:?$usage}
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
# shellcheck source=SCRIPTDIR/../support/raw-sockets.sh
source "$here/../support/raw-sockets.sh"

[[ $case == helper || $case == preferences ]] || fail "unknown case [$case]"
[[ $EUID -eq 0 ]] || skip "file capabilities and network namespaces need root"
command -v setcap >/dev/null || skip "no setcap here"
launcher=/usr/libexec/at-spi-bus-launcher
[[ $case == helper || -x $launcher ]] || fail "$launcher is missing (at-spi2-core)"

work=$(mktemp -d)
xvfb_pid=""
ns="vp-capable-$net_suffix"
# What a D-Bus session started ends when its buses close; give it the time to.
namespace_idle() { [[ -z $(ip netns pids "$ns" 2>/dev/null) ]]; }
finish() {
    local rc=$1 log
    stop_user_window
    ((${#netns_made[@]} == 0)) || wait_until 15 namespace_idle || true
    stop_xvfb
    if ((rc != 0)); then
        for log in "$work"/*.log; do
            [[ -s $log ]] && printf -- '--- %s ---\n%s\n' "${log##*/}" "$(cat "$log")" >&2
        done
    fi
    rm -rf "$work"
    netns_teardown "$rc"
}
trap 'finish $?' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
host_sysctls_before=$(host_sysctls)

# The program's folders are root's: the user may run the files but not
# replace them. Only the helper carries the capability.
chmod 755 "$work"
install -d -m 755 "$work/bin" "$work/libexec/vandrel-ping"
install -m 755 "$app" "$work/bin/vandrel-ping"
install -m 755 "$helper_program" "$work/libexec/vandrel-ping/vandrel-ping-helper"
setcap cap_net_raw+ep "$work/libexec/vandrel-ping/vandrel-ping-helper" ||
    skip "this file system keeps no capabilities"
window=$work/bin/vandrel-ping

# The user's own folder: home, runtime folder, and a style plugin where Qt
# looks for its kind. It answers to the key "vpplanted" (planted/*.json).
user=$work/user
install -d -m 700 -o "$TEST_USER" -g "$TEST_GROUP" "$user" "$user/runtime" "$user/plugins" \
    "$user/plugins/styles"
install -m 755 -o "$TEST_USER" -g "$TEST_GROUP" "$style" "$user/plugins/styles/"
style_marker=$user/plugins/styles/${style##*/}.loaded
style_env=(QT_PLUGIN_PATH="$user/plugins" QT_STYLE_OVERRIDE=vpplanted)

netns_add "$ns"
netns_ping_group "$ns" closed
load_echo_counters "$ns" || fail "cannot load the nft counters"
# The user's client cannot read root's X authority; the display is private
# to this test and reachable only through its local socket.
start_xvfb "$work" -ac || fail "no X screen"

caps() { grep -E "^$2:" "/proc/$1/status" | cut -f2; }
no_capability() { # PID WHAT
    local set
    for set in CapPrm CapEff CapAmb; do
        assert_eq "$2: $set" 0000000000000000 "$(caps "$1" "$set")"
    done
}

if [[ $case == helper ]]; then
    start_user_window "$ns" "$window" "$work/window.log" XDG_RUNTIME_DIR="$user/runtime" \
        "${style_env[@]}" || fail "the window did not open"
    no_capability "$user_window_pid" "the window at start"
    assert_eq "helpers beside the window before its first ping" "" \
        "$(pgrep -P "$user_window_pid" || true)"
    window_pings_ten "$ns"
    window_pings_ten "$ns" ::1
    helper=$(pgrep -P "$user_window_pid" || true)
    [[ -n $helper ]] || fail "no helper beside the window after its runs"
    assert_eq "the helper's program" "$work/libexec/vandrel-ping/vandrel-ping-helper" \
        "$(readlink "/proc/$helper/exe")"

    # A continuous run to ::1 for two seconds: no descriptor of the window's
    # process is a raw socket at any time, while its helper holds them, and
    # the window holds no capability.
    sent0=$(echo_counted "$ns" out echo-request ip6)
    replied0=$(echo_counted "$ns" in echo-reply ip6)
    xdotool windowfocus --sync "$user_window" || fail "cannot focus the window"
    # From the address box, five tabs reach Continuous (Stop is disabled).
    xdotool key --delay 30 Tab Tab Tab Tab Tab space alt+p
    raw_only_in_helper "$ns" "$user_window_pid" 40 "a continuous run in the window"
    no_capability "$user_window_pid" "the window during a continuous run"
    xdotool key alt+s
    sleep 1
    sent=$(($(echo_counted "$ns" out echo-request ip6) - sent0))
    ((sent >= 100)) || fail "only $sent echo requests in two seconds of a continuous run"
    assert_eq "echo replies of the continuous run" "$sent" \
        "$(($(echo_counted "$ns" in echo-reply ip6) - replied0))"
    echo "ok: $sent exchanges of a continuous run, no raw socket in the window's process"

    # The window runs with its user's whole environment and loaded the
    # user's style; the helper got no environment and loaded nothing of the
    # user's, nor any of Qt.
    assert_eq "processes that loaded the style" "pid $user_window_pid uid $(id -u "$TEST_USER")" \
        "$(sort -u "$style_marker" 2>/dev/null)"
    assert_eq "the helper's environment" "" "$(tr '\0' '\n' <"/proc/$helper/environ")"
    assert_eq "files of the user's or of Qt in the helper's memory" "" \
        "$(awk '{print $6}' "/proc/$helper/maps" | grep -E "^$user/|libQt6" | sort -u || true)"
    close_user_window
    ! kill -0 "$helper" 2>/dev/null || fail "the helper $helper outlived the window"
    echo "PASS"
    exit 0
fi

# The first echo request goes unanswered: 1 lost of 150.
ip netns exec "$ns" nft -f - <<'EOF' || fail "cannot load the nft drop rule"
table ip vp_drop {
    chain in {
        type filter hook input priority filter - 10; policy accept;
        icmp type echo-request numgen inc mod 150 0 counter drop
    }
}
EOF
# dbus-run-session ends the session bus when the inner script ends, and the
# inner script ends what it started. Qt joins the accessibility bus only if
# it is there when the program starts, so the bus is launched first. The
# preferences are the program's alone.
# shellcheck disable=SC2016 # expanded by the inner shell
ip netns exec "$ns" "${as_test_user[@]}" env -i DISPLAY="$DISPLAY" HOME="$user" \
    XDG_RUNTIME_DIR="$user/runtime" PATH=/usr/bin:/bin \
    dbus-run-session -- bash -c '
        launcher=$1 program=$2 reader=$3
        shift 3
        "$launcher" --launch-immediately & bus=$!
        for _ in $(seq 100); do
            dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
                org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
            sleep 0.05
        done
        env "$@" "$program" & app=$!
        /usr/bin/python3 "$reader" "$app" 856x402 "0,66%"; rc=$?
        kill "$app" 2>/dev/null; wait "$app" 2>/dev/null
        kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
        exit "$rc"' \
    preferences "$launcher" "$window" "$here/secure_preferences.py" \
    LC_ALL=de_DE.UTF-8 QT_SCALE_FACTOR=2 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    >"$work/tree.txt" 2>"$work/session.log"
rc=$?
cat "$work/tree.txt"
((rc == 0)) || fail "the window did not keep its user's preferences (exit $rc)"
assert_eq "echo requests of the run" 150 "$(echo_counted "$ns" out echo-request)"
assert_eq "echo replies of the run" 149 "$(echo_counted "$ns" in echo-reply)"
echo "PASS"
