#!/usr/bin/env bash
# A copy of the program given cap_net_raw, in a folder of root's, started by
# an ordinary user where ping_group_range admits no one. The user has
# planted a style plugin and a platform plugin in a folder of its own and
# names them through Qt's variables (QT_PLUGIN_PATH and QT_STYLE_OVERRIDE,
# QT_QPA_PLATFORM_PLUGIN_PATH and QT_QPA_PLATFORM); each plugin leaves a
# marker next to itself when it is loaded.
#
#   window-capability.sh PATH/TO/vandrel-ping STYLE_PLUGIN PLATFORM_PLUGIN IMAGE_PLUGIN plugins|preferences
#
# plugins: besides, an image format plugin lies in the program's own folder
# (imageformats/, where Qt looks by default) and in a folder of the user's
# that a qt.conf beside the program names, and the session bus address is
# unixexec: naming a program of the user's. A plain copy without the
# capability loads each plugin and starts that program (or their absence
# below would prove nothing); the copy with the capability does neither,
# and its window opens on the X screen and pings through its helper: Enter,
# 10 echo requests to 127.0.0.1 and 10 replies, as the namespace's nft
# counters see them, then 10 of 10 to ::1, then a continuous run to ::1
# during which no descriptor of the window's process is a raw socket.
#
# preferences: the copy with the capability, given the same plugins and
# also a German locale (LC_ALL=de_DE.UTF-8; Qt knows it even where glibc
# has no such locale), double scale (QT_SCALE_FACTOR=2) and the user's own
# D-Bus session, keeps those and loads no plugin. Read inside that session
# by secure_preferences.py: the controls on the accessibility bus (AT-SPI),
# a client area of 856x402 instead of 428x201, and after a run of 150 in
# which nft drops the first echo request, a loss ratio of "0,66%".
#
# Needs root (file capabilities, namespaces); exits 77, a skip for ctest,
# otherwise.
set -uo pipefail

usage="usage: window-capability.sh PATH/TO/vandrel-ping STYLE_PLUGIN PLATFORM_PLUGIN IMAGE_PLUGIN plugins|preferences"
app=${1:?$usage} style=${2:?$usage} platform=${3:?$usage} image=${4:?$usage} case=${5:?$usage}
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

[[ $case == plugins || $case == preferences ]] || fail "unknown case [$case]"
[[ $EUID -eq 0 ]] || skip "file capabilities and network namespaces need root"
command -v setcap >/dev/null || skip "no setcap here"
launcher=/usr/libexec/at-spi-bus-launcher
[[ $case == plugins || -x $launcher ]] || fail "$launcher is missing (at-spi2-core)"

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

# The program's folders are root's: the user may run the copies but not
# replace them.
chmod 755 "$work"
install -d -m 755 "$work/capable" "$work/plain"
install -m 755 "$app" "$work/capable/vandrel-ping"
install -m 755 "$app" "$work/plain/vandrel-ping"
setcap cap_net_raw+ep "$work/capable/vandrel-ping" || skip "this file system keeps no capabilities"

# The user's own folder (home, runtime folder, plugins), each plugin where
# Qt looks for its kind. Both answer to the key "vpplanted" (planted/*.json).
user=$work/user
install -d -m 700 -o "$TEST_USER" -g "$TEST_GROUP" "$user" "$user/runtime" "$user/plugins" \
    "$user/plugins/styles" "$user/plugins/platforms"
install -m 755 -o "$TEST_USER" -g "$TEST_GROUP" "$style" "$user/plugins/styles/"
install -m 755 -o "$TEST_USER" -g "$TEST_GROUP" "$platform" "$user/plugins/platforms/"
style_marker=$user/plugins/styles/${style##*/}.loaded
platform_marker=$user/plugins/platforms/${platform##*/}.loaded
style_env=(QT_PLUGIN_PATH="$user/plugins" QT_STYLE_OVERRIDE=vpplanted)
platform_env=(QT_QPA_PLATFORM_PLUGIN_PATH="$user/plugins/platforms" QT_QPA_PLATFORM=vpplanted)
# The image plugin in each copy's own folder, which the user may write to
# (the copies themselves stay root's), and in the user's plugin folder,
# which a qt.conf beside the capable copy names.
install -d -m 700 -o "$TEST_USER" -g "$TEST_GROUP" "$user/named" "$user/named/imageformats"
install -m 755 -o "$TEST_USER" -g "$TEST_GROUP" "$image" "$user/named/imageformats/"
for copy in plain capable; do
    install -d -m 700 -o "$TEST_USER" -g "$TEST_GROUP" "$work/$copy/imageformats"
    install -m 755 -o "$TEST_USER" -g "$TEST_GROUP" "$image" "$work/$copy/imageformats/"
done
printf '[Paths]\nPrefix=%s\nPlugins=named\n' "$user" >"$work/capable/qt.conf"
image_marker=$work/plain/imageformats/${image##*/}.loaded
# A session bus address that starts a program of the user's: it leaves a
# marker too. Qt asks the session bus for the accessibility bus at start.
install -m 755 -o "$TEST_USER" -g "$TEST_GROUP" /dev/stdin "$user/bus-program" <<EOF2
#!/bin/sh
echo started >"$user/bus-program.loaded"
EOF2
bus_env=(DBUS_SESSION_BUS_ADDRESS="unixexec:path=$user/bus-program" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)
bus_marker=$user/bus-program.loaded
markers() {
    (cd "$user" && find plugins named bus-program.loaded -name '*.loaded' 2>/dev/null)
    (cd "$work/capable" && find . -name '*.loaded')
}

netns_add "$ns"
netns_ping_group "$ns" closed
load_echo_counters "$ns" || fail "cannot load the nft counters"
# The user's client cannot read root's X authority; the display is private
# to this test and reachable only through its local socket.
start_xvfb "$work" -ac || fail "no X screen"

if [[ $case == plugins ]]; then
    # The plugins are real: a copy without the capability loads each.
    start_user_window "$ns" "$work/plain/vandrel-ping" "$work/plain-style.log" \
        XDG_RUNTIME_DIR="$user/runtime" "${style_env[@]}" "${bus_env[@]}" ||
        fail "the plain copy with the planted style opened no window"
    [[ -s $style_marker ]] || fail "the plain copy did not load the planted style"
    echo "ok: the plain copy loads the planted style"
    wait_until 10 test -s "$bus_marker" || fail "the plain copy did not start the bus program"
    echo "ok: the plain copy starts the program its session bus address names"
    stop_user_window
    # The platform plugin can stand in for no platform: the program aborts
    # (the subshell keeps the shell's word of it in the log).
    (ip netns exec "$ns" "${as_test_user[@]}" env -i DISPLAY="$DISPLAY" \
        XDG_RUNTIME_DIR="$user/runtime" "${platform_env[@]}" timeout 30 "$work/plain/vandrel-ping" ||
        true) >"$work/plain-platform.log" 2>&1
    [[ -s $platform_marker ]] || fail "the plain copy did not load the planted platform"
    echo "ok: the plain copy loads the planted platform"
    [[ -s $image_marker ]] || fail "the plain copy did not load the image plugin in its folder"
    echo "ok: the plain copy loads the image plugin in its own folder"
    rm -f "$style_marker" "$platform_marker" "$image_marker" "$bus_marker"

    start_user_window "$ns" "$work/capable/vandrel-ping" "$work/capable.log" \
        XDG_RUNTIME_DIR="$user/runtime" "${style_env[@]}" "${platform_env[@]}" "${bus_env[@]}" ||
        fail "the copy with the capability opened no window (markers: $(markers))"
    assert_eq "plugins loaded once the window shows" "" "$(markers)"
    window_pings_ten "$ns"
    window_pings_ten "$ns" ::1

    # A continuous run to ::1 for two seconds: no descriptor of the window's
    # process is a raw socket at any time, while its helper holds them.
    sent0=$(echo_counted "$ns" out echo-request ip6)
    replied0=$(echo_counted "$ns" in echo-reply ip6)
    xdotool windowfocus --sync "$user_window" || fail "cannot focus the window"
    # From the address box, five tabs reach Continuous (Stop is disabled).
    xdotool key --delay 30 Tab Tab Tab Tab Tab space alt+p
    raw_only_in_helper "$ns" "$user_window_pid" 40 "a continuous run in the window"
    xdotool key alt+s
    sleep 1
    sent=$(($(echo_counted "$ns" out echo-request ip6) - sent0))
    ((sent >= 100)) || fail "only $sent echo requests in two seconds of a continuous run"
    assert_eq "echo replies of the continuous run" "$sent" \
        "$(($(echo_counted "$ns" in echo-reply ip6) - replied0))"
    echo "ok: $sent exchanges of a continuous run, no raw socket in the window's process"
    close_user_window
    assert_eq "plugins loaded by the end" "" "$(markers)"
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
# preferences and the plugins are the program's alone.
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
    preferences "$launcher" "$work/capable/vandrel-ping" "$here/secure_preferences.py" \
    LC_ALL=de_DE.UTF-8 QT_SCALE_FACTOR=2 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "${style_env[@]}" "${platform_env[@]}" >"$work/tree.txt" 2>"$work/session.log"
rc=$?
cat "$work/tree.txt"
((rc == 0)) || fail "the window did not keep its user's preferences (exit $rc; markers: $(markers))"
assert_eq "plugins loaded" "" "$(markers)"
assert_eq "echo requests of the run" 150 "$(echo_counted "$ns" out echo-request)"
assert_eq "echo replies of the run" 149 "$(echo_counted "$ns" in echo-reply)"
echo "PASS"
