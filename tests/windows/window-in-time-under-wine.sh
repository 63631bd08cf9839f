#!/usr/bin/env bash
# The Win32 window (vandrel-ping.exe) under Wine on a private Xvfb screen,
# in the client namespace of tests/net/netns.sh, typed in as a person
# would, while the system's ping to loopback runs beside it, read from
# outside with window-inspector.exe. Two groups of cases:
#
# waits, for an answer:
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
# names, for a host name's lookup: the program asks a name server of the
# tests' own (netns_name_server) as its only one, the defaults (10
# requests, 1000 ms) each time. A prober (window-inspector.exe --hung)
# tells when Stop is enabled and disabled, and times WM_NULL.
# 1. A name server that never answers (the resolver gives up after 10 s):
#    Stop enabled and "Pinging...." on screen at once, WM_NULL answered
#    within 1 s all through the lookup, and Alt+S at 1 s ends the run at
#    once, with nothing counted, no request on the wire, and nothing coming
#    of the lookup when it ends.
# 2. The same left to itself: the box "Socket Error # 11002" (its second
#    line empty) when the resolver gives up, WM_NULL answered all through.
# 3. The same, and Alt+F4 at 1 s: the program ends at once with exit code 0.
# 4. A name server that says there is no such name, and one that fails:
#    the boxes of 11001 and 11002 at once.
# 5. A name server that answers after 2 s with 10.213.2.2, which answers
#    at once: every reply's delay, on the status line and in the figures,
#    far below the lookup (Wine's own sockets make it 1 to 10 ms where
#    Linux reads under 1), one lookup per exchange; Alt+S 0.5 s into the
#    fourth lookup: 3 sent, 3 requests on the wire.
# 6. The same server, a continuous run, Alt+S at 3.1 s (in the second
#    lookup): idle at once, Packets Sent as read before Stop, as Replied
#    plus Lost, and as the requests on the wire.
#
# usage: window-in-time-under-wine.sh vandrel-ping.exe window-inspector.exe PREFIX RESPONDER [waits|names]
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
group=${5:-waits}
[[ $group == waits || $group == names ]] || fail "group [$group]: waits or names"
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
# start_prober SECONDS: window-inspector.exe --hung, ready to send the
# window WM_NULL every 100 ms for SECONDS from the moment Stop is enabled.
start_prober() {
    in_ns wine "$inspector" --hung "Vandrel Ping v1.0" "$1" >"$work/hung" 2>"$work/hung.err" &
    hung_pid=$!
    prober_ready() { grep -q ready "$work/hung"; }
    wait_until 30 prober_ready || fail "the prober did not start: $(cat "$work/hung.err")"
}
# probed LEAST SLOWEST: once the prober has ended, it must have sent LEAST
# probes or more, each answered, none slower than SLOWEST ms.
probed() {
    local hung
    wait "$hung_pid" || fail "the prober failed: $(cat "$work/hung.err")"
    hung=$(tr -d '\r' <"$work/hung" | tail -n1)
    echo "WM_NULL probes: $hung"
    [[ $hung =~ probes=([0-9]+)\ unanswered=([0-9]+)\ slowest=([0-9]+) ]] || fail "probe: [$hung]"
    ((BASH_REMATCH[1] >= $1 && BASH_REMATCH[2] == 0 && BASH_REMATCH[3] <= $2)) ||
        fail "the window did not answer WM_NULL in time: $hung"
}
# A child that has ended stays a zombie until waited for.
app_ended() { ! kill -0 "$app_pid" 2>/dev/null || grep -q '^Z' <(sed 's/.*) //' "/proc/$app_pid/stat" 2>/dev/null); }

# open_window HOST COMMAND...: the program, started by COMMAND, with HOST
# typed over the preset one in the address box, which has the focus.
open_window() {
    local typed=$1
    shift
    "$@" >"$work/app.log" 2>&1 &
    app_pid=$!
    find_window
    wait_until 30 state_is window focus cbAddress || fail "the window cannot be read"
    xdotool windowfocus --sync "$window" || fail "cannot focus the window"
    xdotool key End shift+Home
    xdotool type --delay 20 "$typed"
    wait_until 20 text_is cbAddress "$typed" || fail "typed address: [$(text_of cbAddress)]"
}

# closed_by_alt_f4 WHEN LIMIT_MS: Alt+F4 ends the program within LIMIT_MS,
# with exit code 0.
closed_by_alt_f4() {
    local asked status took_ms
    xdotool key alt+F4
    asked=$(date +%s%N)
    wait_until 10 app_ended || fail "the program still runs 10 s after Alt+F4"
    took_ms=$((($(date +%s%N) - asked) / 1000000))
    wait "$app_pid"
    status=$?
    app_pid=""
    echo "Alt+F4 during $1 ended the program in $took_ms ms"
    ((took_ms < $2)) || fail "the program took $took_ms ms to end"
    assert_eq "exit code after Alt+F4 during $1" 0 "$status"
}

waits() {
    # Shift+Tab from the address box goes to About, the check box, then the
    # time-out, whose first item is 500.
    open_window "$host" in_ns wine "$app"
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
    start_prober 2
    xdotool key Return
    pressed=$(date +%s%N)
    wait_until 5 state_is btStop enabled 1 || fail "Stop was not enabled"
    inspect
    assert_eq "status while waiting" "Pinging...." "$(text_of sbStat)"
    assert_eq "Ping while waiting" 0 "$(field btnPing enabled)"
    probed 10 250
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
    closed_by_alt_f4 "a wait" 2000
    assert_eq "requests of the closed run" 1 "$(($(sent_requests) - before))"
    echo "PASS: the Win32 window answers through its waits and shows each outcome as it comes"
}

names() {
    local name=peer.vandrel.test before pressed took_ms
    netns_name_server 10.213.2.53 "$work/never.log" never
    netns_name_server 10.213.2.54 "$work/late.log" after 2 10.213.2.2
    netns_name_server 10.213.2.55 "$work/nxdomain.log" nxdomain
    netns_name_server 10.213.2.56 "$work/servfail.log" servfail
    # The error box's caption: the program file's name, the first letter as
    # it is and the rest in lower case.
    local title
    title=$(basename "$app")
    title=${title%%.*}
    title=${title:0:1}$(tr '[:upper:]' '[:lower:]' <<<"${title:1}")

    # start_asking SERVER: the program, its lookups asking the name server
    # on SERVER, with the name typed into the address box, where the focus
    # stays (Enter there presses Ping).
    start_asking() {
        open_window "$name" netns_resolving "$1" \
            env WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY="$DISPLAY" wine "$app"
        assert_eq "count" 10 "$(text_of cbNPings)"
        assert_eq "time-out" 1000 "$(text_of cbTOut)"
    }
    end_program() {
        xdotool key alt+e
        wait_until 30 app_ended || fail "the program still runs 30 s after Alt+E"
        wait "$app_pid"
        app_pid=""
    }
    # ping_name: Enter, which presses Ping, with a prober started: Stop
    # enabled at once (as the prober, watching it, tells), "Pinging...." on
    # the status line and Ping disabled.
    ping_name() {
        before=$(sent_requests)
        xdotool key Return
        pressed=$(date +%s%N)
        prober_running() { grep -q running "$work/hung"; }
        wait_until 15 prober_running || fail "Stop was not enabled within 15 s of Enter"
        took_ms=$(since "$pressed")
        inspect || fail "the window cannot be read"
        assert_eq "status while looking up" "Pinging...." "$(text_of sbStat)"
        assert_eq "Ping while looking up" 0 "$(field btnPing enabled)"
        ((took_ms < 500)) || fail "Stop was enabled $took_ms ms after Enter"
        echo "ok: Stop enabled within $took_ms ms of Enter"
    }
    since() { echo $((($(date +%s%N) - $1) / 1000000)); }
    at() { # MS: sleeps until MS ms after Enter
        local left=$(($1 - $(since "$pressed")))
        ((left <= 0)) || sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"
    }
    # stop_at_once: Alt+S, with a prober running: Stop disabled at once (as
    # the prober, watching it, tells), and the window idle.
    stop_at_once() {
        xdotool key alt+s
        local stopped deadline=$((SECONDS + 5))
        stopped=$(date +%s%N)
        until grep -q stopped "$work/hung"; do
            ((SECONDS < deadline)) || fail "Alt+S did not end the run within 5 s"
            sleep 0.01
        done
        took_ms=$(since "$stopped")
        ready || fail "Stop is disabled, but the window is not idle"
        ((took_ms < 200)) || fail "Stop was disabled $took_ms ms after Alt+S"
        echo "ok: Stop disabled within $took_ms ms of Alt+S, the window idle"
    }
    nothing_counted() {
        local label
        for label in lbPSent lbPLost lbPReply; do
            assert_eq "$1: $label" 0 "$(text_of "$label")"
        done
        assert_eq "$1: echo requests on the wire" 0 "$(($(sent_requests) - before))"
    }
    # error_box NUMBER WITHIN_MS: the error box of Socket Error # NUMBER, its
    # second line empty, within WITHIN_MS of Enter; closed with Enter.
    error_box() {
        local box
        box=$(timeout 30 xdotool search --sync --name "^$title\$" | head -n1)
        took_ms=$(since "$pressed")
        [[ -n $box ]] || fail "no error box captioned '$title'"
        inspect "$title" || fail "cannot read the error box"
        grep -q "text=Socket Error # $1\\\\r\\\\n\$" "$work/state" ||
            fail "error text: $(cat "$work/state")"
        echo "ok: error box 'Socket Error # $1' $took_ms ms after Enter"
        ((took_ms < $2)) || fail "the box came $took_ms ms after Enter"
        xdotool key Return
        wait_until 20 window_gone "^$title\$" || fail "the error box stayed open"
        wait_until 20 ready || fail "not ready after the error box"
    }

    # 1. A silent name server, Alt+S at 1 s.
    start_asking 10.213.2.53
    start_prober 10
    ping_name
    at 1000
    stop_at_once
    nothing_counted never-stop
    # Past the point where the resolver gives up: nothing comes of it.
    probed 50 1000
    at 11000
    window_gone "^$title\$" || fail "an error box came after Stop"
    ready || fail "the window is not idle after the lookup ended"
    nothing_counted "never-stop, after the lookup"
    (($(netns_queries "$work/never.log" "$name") > 0)) || fail "the lookup asked no name server"

    # 2. Left to itself: the resolver gives up after 10 s.
    start_prober 9
    ping_name
    error_box 11002 15000
    ((took_ms >= 9000)) || fail "the box came before the resolver gave up"
    probed 45 1000
    nothing_counted never-fail

    # 3. Alt+F4 at 1 s; the prober only tells when Stop is enabled.
    start_prober 0
    ping_name
    wait "$hung_pid"
    at 1000
    closed_by_alt_f4 "a lookup" 1000
    assert_eq "requests of the closed run" 0 "$(($(sent_requests) - before))"

    # 4. No such name; a failing name server.
    local server number
    while read -r server number; do
        start_asking "$server"
        before=$(sent_requests)
        xdotool key Return
        pressed=$(date +%s%N)
        error_box "$number" 2000
        nothing_counted "$server"
        end_program
    done <<<"10.213.2.55 11001
10.213.2.56 11002"

    # 5. A 2 s lookup for a host that answers at once.
    start_asking 10.213.2.54
    start_prober 8
    ping_name
    # Each reply's delay is the round trip alone, far below the lookup's 2 s:
    # under Wine mostly 1 ms, now and then up to 10 (icmp-probe.exe alone
    # reads the same), where Linux reads under 1 ms.
    local replied shown=0 status delays=""
    local reply='^Ping Reply   TTL=  63\\tDelay =  ([0-9]+)$'
    while ((shown < 3)); do
        (($(since "$pressed") < 20000)) || fail "Packets Replied read $shown 20 s after Enter"
        inspect || fail "the window is gone"
        replied=$(text_of lbPReply)
        status=$(text_of sbStat)
        if [[ $replied != "$shown" ]]; then
            [[ $status =~ $reply ]] || fail "Packets Replied $replied, the status [$status]"
            ((BASH_REMATCH[1] < 50)) || fail "a reply's delay read ${BASH_REMATCH[1]} ms"
            shown=$replied
            delays+=" ${BASH_REMATCH[1]}"
        fi
    done
    sleep 0.5 # into the fourth lookup
    stop_at_once
    echo "ok: the delays the status line read at each reply:$delays"
    local label
    for label in lbXDelay lbNDelay lbADelay; do
        [[ $(text_of "$label") =~ ^(\<1|[1-4]?[0-9])ms$ ]] ||
            fail "$label [$(text_of "$label")], the lookup's 2 s in it or near"
        echo "ok: $label $(text_of "$label")"
    done
    assert_eq "packets replied" 3 "$(text_of lbPReply)"
    assert_eq "packets sent" 3 "$(text_of lbPSent)"
    assert_eq "echo requests on the wire" 3 "$(($(sent_requests) - before))"
    probed 40 1000
    # One lookup per exchange, the fourth stopped in flight.
    assert_eq "A queries, one per exchange" 4 "$(netns_queries "$work/late.log" "$name")"

    # 6. The same server, continuous, Alt+S at 3.1 s.
    # Shift+Tab from the address box: About, then the check box.
    xdotool key shift+Tab shift+Tab
    wait_until 20 state_is window focus cbContin || fail "Shift+Tab did not reach the check box"
    xdotool key space
    wait_until 20 state_is cbContin checked 1 || fail "Space did not check the box"
    local queries sent
    queries=$(netns_queries "$work/late.log" "$name")
    start_prober 4
    ping_name
    at 2900
    inspect || fail "the window is gone"
    shown=$(text_of lbPSent)
    at 3100
    stop_at_once
    at 4600
    inspect || fail "the window is gone"
    sent=$(text_of lbPSent)
    assert_eq "packets sent, as read before Stop" "$shown" "$sent"
    assert_eq "packets sent" 1 "$sent"
    assert_eq "replied plus lost" "$sent" "$(($(text_of lbPReply) + $(text_of lbPLost)))"
    assert_eq "echo requests on the wire" "$sent" "$(($(sent_requests) - before))"
    assert_eq "A queries" 2 "$(($(netns_queries "$work/late.log" "$name") - queries))"
    probed 20 1000
    kill -0 "$ping_pid" 2>/dev/null || fail "the ping beside had ended"
    end_program
    echo "PASS: the Win32 window answers through its lookups, and Stop and Alt+F4 end them"
}

case $group in
waits) waits ;;
names) names ;;
esac
