# shellcheck shell=bash
# A continuous run of the window in the client namespace of
# tests/net/netns.sh while the system's ping runs beside it, read over
# AT-SPI. Sourced, not run, after assert.sh, xvfb.sh, atspi-session.sh and
# netns.sh; the caller sets app (the program) and window_family first.
# shellcheck disable=SC2154 # app and window_family come from the caller

work=$(mktemp -d)
# shellcheck disable=SC2034 # stop_xvfb reads it, also before a start
xvfb_pid=""
ping_pid=""

stop_ping() {
    if [[ -n $ping_pid ]]; then
        kill -TERM "$ping_pid" 2>/dev/null || true
        wait "$ping_pid" 2>/dev/null || true
        ping_pid=""
    fi
}
# What the session started ends when its buses close; give it the time to.
session_gone() { [[ -z $(ip netns pids "$NS_CLIENT" 2>/dev/null) ]]; }
beside_ping_cleanup() {
    local rc=$1
    stop_ping
    wait_until 15 session_gone || true
    stop_xvfb
    if ((rc != 0)) && [[ -s $work/session.log ]]; then
        echo "--- session output ---" >&2
        cat "$work/session.log" >&2
    fi
    rm -rf "$work"
    netns_teardown "$rc"
}
netns_build
trap 'beside_ping_cleanup $?' EXIT

# counted CHAIN: packets counted in that chain of the caller's nft table
# vp_window, of the family in window_family (ip or ip6).
counted() {
    ip netns exec "$NS_CLIENT" nft list chain "$window_family" vp_window "$1" |
        sed -n 's/.*counter packets \([0-9]*\) .*/\1/p'
}
figure() { sed -n "s/^label $1 //p" "$work/run.txt"; }
ping_answered() { (($(counted input) > 0)); }

# run_beside_ping DRIVER HOST LEAST_SENT PING_ARGUMENT...: the window pings
# HOST until it has sent LEAST_SENT requests, driven by DRIVER, while ping
# runs with those arguments. The chain "input" counts the replies to the
# ping beside, "output" the window's requests. Checks that replies to the
# ping arrived during the run and that every request the window counted
# left; the driver's lines are in $work/run.txt, the count in $sent.
run_beside_ping() {
    local driver=$1 host=$2 least=$3
    shift 3
    start_xvfb "$work" || fail "no X screen"
    install -d -m 700 "$work/runtime"

    ip netns exec "$NS_CLIENT" ping -q -i 0.01 "$@" >"$work/ping.log" 2>&1 &
    ping_pid=$!
    wait_until 10 ping_answered || fail "the ping beside got no answer: $(cat "$work/ping.log")"
    local before stray requests
    before=$(counted input)

    atspi_session --in "$NS_CLIENT" "$work/runtime" "$app" "$driver" "$host" "$least" \
        >"$work/run.txt" 2>"$work/session.log" ||
        fail "the run could not be driven over AT-SPI: $(cat "$work/run.txt")"
    stray=$(($(counted input) - before))
    requests=$(counted output)
    stop_ping
    cat "$work/run.txt"

    ((stray > 0)) || fail "no reply to the ping beside arrived during the run"
    echo "ok: replies to the ping beside during the run: $stray"
    sent=$(figure "Packets Sent")
    if ! [[ $sent =~ ^[0-9]+$ ]] || ((sent < least)); then
        fail "Packets Sent: expected $least or more, got [$sent]"
    fi
    # Stop pressed during a wait abandons that exchange: its request left,
    # and it is counted nowhere.
    if ((requests != sent && requests != sent + 1)); then
        fail "echo requests to $host: $requests left, $sent counted (one more may be Stop's)"
    fi
    echo "ok: echo requests to $host: $requests left, $sent counted"
}
