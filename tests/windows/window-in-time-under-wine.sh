#!/usr/bin/env bash
# Each outcome's figures in time, in the Win32 window (vandrel-ping.exe)
# under Wine on a private Xvfb screen: in the client namespace of
# tests/net/netns.sh, typed in as a person would, a counted run of 10
# against the silent host 10.213.2.3 with a time-out of 500 ms, far longer
# than a frame, while the system's ping to loopback runs beside it.
# window-inspector.exe --watch reads "Packets Sent" from outside; the window
# answers only between two exchanges, when its loop handles its messages.
# Each count, 1 to 10, must be read in turn, each as its own exchange
# returned: the watcher makes each read once nft has counted the next
# request leaving, and the window must answer it with that request's count,
# not the one before.
#
# usage: window-in-time-under-wine.sh vandrel-ping.exe window-inspector.exe PREFIX
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"
# shellcheck source=SCRIPTDIR/wine-window.sh
source "$here/wine-window.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"

app=$1
inspector=$2
prefix=$(realpath -m "$3")
host=10.213.2.3
count=10
[[ $EUID -eq 0 ]] || skip "network namespaces and nft counters need root"
for tool in Xvfb xdotool nft wine wineserver; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps windows)"
done
font=/usr/share/wine/fonts/sserife.fon
[[ -f $font ]] || skip "$font is missing: fonts-wine (scripts/install-deps windows)"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
poller_pid=""
ping_pid=""
wine_started=0

in_ns() { ip netns exec "$NS_CLIENT" env WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY="$DISPLAY" "$@"; }

stop_ping() {
    if [[ -n $ping_pid ]]; then
        kill -TERM "$ping_pid" 2>/dev/null
        wait "$ping_pid" 2>/dev/null
        ping_pid=""
    fi
}
stop_poller() {
    if [[ -n $poller_pid ]]; then
        touch "$work/stop"
        wait "$poller_pid" 2>/dev/null
        poller_pid=""
    fi
}
cleanup() {
    local rc=$1
    stop_poller
    stop_ping
    if ((wine_started)); then
        # Ends every process of the prefix, the program among them.
        in_ns wineserver -k 2>/dev/null
        in_ns wineserver -w 2>/dev/null
        [[ -n $app_pid ]] && wait "$app_pid" 2>/dev/null
    fi
    stop_xvfb
    if ((rc != 0)); then
        [[ -s $work/app.log ]] && { echo "--- program output ---" >&2; cat "$work/app.log" >&2; }
        [[ -s $work/state ]] && { echo "--- last state read ---" >&2; cat "$work/state" >&2; }
    fi
    rm -rf "$work"
    netns_teardown "$rc"
}
netns_build
trap 'cleanup $?' EXIT

ip netns exec "$NS_CLIENT" nft -f - <<EOF
table ip vp_in_time {
    chain output {
        type filter hook output priority filter; policy accept;
        ip daddr $host icmp type echo-request counter
    }
}
EOF
# The system's ping to loopback beside the window: its requests and replies
# reach the window's raw socket too, and none may end an exchange or count.
ip netns exec "$NS_CLIENT" ping -q -i 0.01 127.0.0.1 >/dev/null 2>&1 &
ping_pid=$!

sent_requests() {
    ip netns exec "$NS_CLIENT" nft list chain ip vp_in_time output |
        sed -n 's/.*counter packets \([0-9]*\) .*/\1/p'
}

start_xvfb "$work" || fail "no X screen"

# The prefix: its wineserver inside the namespace, the design font, and a
# virtual desktop.
wine_started=1
wine_desktop_prefix

in_ns wine "$app" >"$work/app.log" 2>&1 &
app_pid=$!
find_window
wait_until 30 state_is window focus cbAddress || fail "the window cannot be read"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"

# The host typed over the preset one; Shift+Tab from the address box goes
# to About, the check box, then the time-out, whose first item is 500.
xdotool key End shift+Home
xdotool type --delay 20 "$host"
wait_until 20 text_is cbAddress "$host" || fail "typed address: [$(text_of cbAddress)]"
xdotool key shift+Tab shift+Tab shift+Tab
wait_until 20 state_is window focus cbTOut || fail "Shift+Tab did not reach the time-out"
xdotool key Home
wait_until 20 text_is cbTOut 500 || fail "time-out: [$(text_of cbTOut)]"
assert_eq "count" "$count" "$(text_of cbNPings)"
assert_eq "packets sent before the run" 0 "$(text_of lbPSent)"

# The requests that have left, kept in a file for the watcher: never ahead
# of the true count, and behind it by far less than an exchange.
sent_requests >"$work/count"
(
    until [[ -e $work/stop ]]; do
        sent_requests >"$work/count.new" && mv "$work/count.new" "$work/count"
        sleep 0.02
    done
) &
poller_pid=$!

in_ns wine "$inspector" --watch "Vandrel Ping v1.0" lbPSent "Z:$work/count" "$count" \
    >"$work/watch" 2>"$work/watch.err" &
watch_pid=$!
watching() { [[ -s $work/watch ]]; }
wait_until 30 watching || fail "the watch read nothing: $(cat "$work/watch.err")"
xdotool key Return
wait "$watch_pid" ||
    fail "the watch ended early: $(cat "$work/watch.err"); read: $(tr '\r\n' ' ;' <"$work/watch")"
stop_poller
tr -d '\r' <"$work/watch" >"$work/read"
echo "requests sent, then Packets Sent as read then:"
cat "$work/read"

# Each count in turn, none left out, and none read an exchange late: a read
# made once request k has left is answered as exchange k returns.
expected=$(for ((k = 0; k <= count; k++)); do printf '%d %d;' "$k" "$k"; done)
assert_eq "requests sent and Packets Sent as read" "$expected" "$(tr '\n' ';' <"$work/read")"

wait_until 30 ready || fail "the run did not end"
assert_eq "echo requests of the run" "$count" "$(sent_requests)"
assert_eq "packets lost" "$count" "$(text_of lbPLost)"
assert_eq "packets replied" 0 "$(text_of lbPReply)"
kill -0 "$ping_pid" 2>/dev/null || fail "the ping beside had ended"
assert_eq "status" " Ready...." "$(text_of sbStat)"
echo "PASS: the Win32 window shows each outcome as its exchange returns"
