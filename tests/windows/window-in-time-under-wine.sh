#!/usr/bin/env bash
# The Win32 window (vandrel-ping.exe) under Wine on a private Xvfb screen,
# in the client namespace of tests/net/netns.sh, typed in as a person
# would, while the system's ping to loopback runs beside it, read from
# outside with window-inspector.exe:
#
# 1. A counted run of 10 against the silent host 10.213.2.3 with a time-out
#    of 500 ms, far longer than a frame. --watch reads "Packets Sent" every
#    5 ms: each count, 1 to 10, must be read in turn, each before the next
#    exchange has ended (while at most one request more has left).
# 2. Time Out 5000 against the same host: the running state is on screen
#    at once, the window answers WM_NULL from another process within
#    250 ms all through the wait (Windows calls a window hung that takes
#    none for 5 s), and Enter, which presses Stop, ends the run at once:
#    the abandoned exchange is counted nowhere and the focus goes back to
#    the time-out box.
# 3. Time Out 1000 against 10.213.2.2, which answers every other request
#    300 ms late (delayed-echo-responder): each count read in turn again.
# 4. Time Out 5000 against the silent host again, and Alt+F4 500 ms into
#    the first wait: the run ends, then the program, with exit code 0.
#
# usage: window-in-time-under-wine.sh vandrel-ping.exe window-inspector.exe PREFIX RESPONDER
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
responder=$4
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
responder_pid=""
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
    if [[ -n $responder_pid ]]; then
        kill -TERM "$responder_pid" 2>/dev/null
        wait "$responder_pid" 2>/dev/null
    fi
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
        ip daddr 10.213.2.0/24 icmp type echo-request counter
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

# watch_run SHOWN LAST: presses Enter and reads Packets Sent, SHOWN before
# the run (the last run's count stays until the first outcome), until it
# reads LAST, with the requests that had left by each read. Each count k
# must be read in turn, and before the exchange after it has ended: by then
# no more than request k+1 has left.
watch_run() {
    local shown=$1 last=$2 before
    before=$(sent_requests)
    # The requests that have left, kept in a file for the watcher: never
    # ahead of the true count, and behind it by far less than an exchange.
    rm -f "$work/stop" "$work/watch"
    echo 0 >"$work/count"
    (
        until [[ -e $work/stop ]]; do
            echo $(($(sent_requests) - before)) >"$work/count.new" && mv "$work/count.new" "$work/count"
            sleep 0.02
        done
    ) &
    poller_pid=$!
    in_ns wine "$inspector" --watch "Vandrel Ping v1.0" lbPSent "Z:$work/count" "$last" \
        >"$work/watch" 2>"$work/watch.err" &
    local watch_pid=$!
    watching() { [[ -s $work/watch ]]; }
    wait_until 30 watching || fail "the watch read nothing: $(cat "$work/watch.err")"
    xdotool key Return
    wait "$watch_pid" ||
        fail "the watch ended early: $(cat "$work/watch.err"); read: $(tr '\r\n' ' ;' <"$work/watch")"
    stop_poller
    tr -d '\r' <"$work/watch" >"$work/read"
    echo "requests sent, then Packets Sent as read then:"
    cat "$work/read"
    local k=1 left text
    {
        read -r left text
        assert_eq "Packets Sent before the run" "$shown" "$text"
        while read -r left text; do
            [[ $text == "$k" ]] || fail "Packets Sent read [$text] where $k was next"
            ((left <= k + 1)) || fail "Packets Sent read $k only once request $left had left"
            k=$((k + 1))
        done
    } <"$work/read"
    assert_eq "counts read" "$((last + 1))" "$k"
    wait_until 30 ready || fail "the run did not end"
}

# 1. Every exchange silent, 500 ms each.
watch_run 0 "$count"
assert_eq "echo requests of the run" "$count" "$(sent_requests)"
assert_eq "packets lost" "$count" "$(text_of lbPLost)"
assert_eq "packets replied" 0 "$(text_of lbPReply)"
kill -0 "$ping_pid" 2>/dev/null || fail "the ping beside had ended"
assert_eq "status" " Ready...." "$(text_of sbStat)"
assert_eq "focus after the run" cbTOut "$(field window focus)"
echo "ok: each outcome read as its exchange returned"

# 2. A 5000 ms wait, answered all through and stopped in the middle.
xdotool key End
wait_until 20 text_is cbTOut 5000 || fail "time-out: [$(text_of cbTOut)]"
before=$(sent_requests)
# The prober, started first, probes from the moment Stop is enabled.
in_ns wine "$inspector" --hung "Vandrel Ping v1.0" 2 >"$work/hung" 2>"$work/hung.err" &
hung_pid=$!
prober_ready() { grep -q ready "$work/hung"; }
wait_until 30 prober_ready || fail "the prober did not start: $(cat "$work/hung.err")"
xdotool key Return
pressed=$(date +%s%N)
wait_until 5 state_is btStop enabled 1 || fail "Stop was not enabled"
inspect
assert_eq "status while waiting" "Pinging...." "$(text_of sbStat)"
assert_eq "Ping while waiting" 0 "$(field btnPing enabled)"
wait "$hung_pid" || fail "the prober failed: $(cat "$work/hung.err")"
hung=$(tr -d '\r' <"$work/hung" | tail -n1)
echo "WM_NULL probes through the wait: $hung"
[[ $hung =~ probes=([0-9]+)\ unanswered=([0-9]+)\ slowest=([0-9]+) ]] || fail "probe: [$hung]"
((BASH_REMATCH[1] >= 10 && BASH_REMATCH[2] == 0 && BASH_REMATCH[3] <= 250)) ||
    fail "the window did not answer WM_NULL in time through the wait: $hung"
elapsed_ms=$((($(date +%s%N) - pressed) / 1000000))
((elapsed_ms < 4500)) || fail "the probes ended ${elapsed_ms} ms into a 5000 ms wait"
xdotool key Return
stopped=$(date +%s%N)
wait_until 5 ready || fail "Stop did not end the run"
took_ms=$((($(date +%s%N) - stopped) / 1000000))
echo "Stop ended the run in $took_ms ms (each look at the window included)"
((took_ms < 1000)) || fail "Stop took $took_ms ms"
assert_eq "requests of the stopped run" 1 "$(($(sent_requests) - before))"
assert_eq "packets sent after Stop (the last run's)" "$count" "$(text_of lbPSent)"
assert_eq "focus after Stop" cbTOut "$(field window focus)"
echo "ok: alive through the wait, and Stop ended it"

# 3. Every other request answered, 300 ms late, the rest timed out at 1000.
netns_half_answering "$responder" 300 "$work/responder"
responder_pid=$NETNS_RESPONDER_PID
xdotool key Home Down
wait_until 20 text_is cbTOut 1000 || fail "time-out: [$(text_of cbTOut)]"
# Tab from the time-out box: the check box, About, then the address box.
xdotool key Tab Tab Tab
wait_until 20 state_is window focus cbAddress || fail "Tab did not reach the address box"
xdotool key End shift+Home
xdotool type --delay 20 10.213.2.2
wait_until 20 text_is cbAddress 10.213.2.2 || fail "typed address: [$(text_of cbAddress)]"
watch_run "$count" "$count"
assert_eq "packets replied" 5 "$(text_of lbPReply)"
assert_eq "packets lost" 5 "$(text_of lbPLost)"
assert_eq "focus after the run" cbAddress "$(field window focus)"
echo "ok: each outcome of a mixed run read as its exchange returned"

# 4. Closed during a wait.
xdotool key End shift+Home
xdotool type --delay 20 "$host"
wait_until 20 text_is cbAddress "$host" || fail "typed address: [$(text_of cbAddress)]"
# Tab from the address box: Ping, Exit (Stop is disabled), the count, the
# time-out.
xdotool key Tab Tab Tab Tab End
wait_until 20 text_is cbTOut 5000 || fail "time-out: [$(text_of cbTOut)]"
before=$(sent_requests)
xdotool key Return
wait_until 5 state_is btStop enabled 1 || fail "Stop was not enabled"
sleep 0.5
xdotool key alt+F4
asked=$(date +%s%N)
# A child that has ended stays a zombie until waited for.
app_ended() { ! kill -0 "$app_pid" 2>/dev/null || grep -q '^Z' <(sed 's/.*) //' "/proc/$app_pid/stat" 2>/dev/null); }
wait_until 10 app_ended || fail "the program still runs 10 s after Alt+F4"
took_ms=$((($(date +%s%N) - asked) / 1000000))
wait "$app_pid"
status=$?
app_pid=""
echo "Alt+F4 during a wait ended the program in $took_ms ms"
((took_ms < 2000)) || fail "the program took $took_ms ms to end"
assert_eq "exit code after Alt+F4 during a wait" 0 "$status"
assert_eq "requests of the closed run" 1 "$(($(sent_requests) - before))"
echo "PASS: the Win32 window answers through its waits and shows each outcome as it comes"
