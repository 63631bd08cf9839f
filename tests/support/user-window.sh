# shellcheck shell=bash
# The real window started by the ordinary user of the network tests
# (TEST_USER of tests/net/netns.sh) inside a network namespace, on the
# screen of start_xvfb, and driven by keys as a person would: Enter starts a
# counted run of 10 echo requests to 127.0.0.1, Alt+E ends the program.
# Sourced, not run; needs assert.sh, xvfb.sh, echo-counters.sh (loaded in
# the namespace) and netns.sh. The caller ends a program still running with
# stop_user_window in its own clean-up.

user_window_pid=""
user_window=""

# start_user_window NS PROGRAM LOG [NAME=VALUE...]: PROGRAM with DISPLAY and
# the given variables and nothing else, its output in LOG. Returns 1 when no
# window showed within 30 s.
start_user_window() {
    local ns=$1 program=$2 log=$3
    shift 3
    # Each of these execs the next, so $! is the program itself.
    # shellcheck disable=SC2154 # as_test_user comes from netns.sh
    ip netns exec "$ns" "${as_test_user[@]}" env -i DISPLAY="$DISPLAY" "$@" "$program" \
        >"$log" 2>&1 &
    user_window_pid=$!
    user_window=$(timeout 30 xdotool search --sync --onlyvisible --all --pid "$user_window_pid" \
        --name '^Vandrel Ping v1\.0$' | head -n1)
    [[ -n $user_window ]]
}

# An exited child stays a zombie until waited for, and kill -0 still reaches
# a zombie: read its state instead.
user_window_exited() {
    [[ $(sed 's/.*) //' "/proc/$user_window_pid/stat" 2>/dev/null) != [^Z]* ]]
}

# Echo requests the namespace of window_pings_ten sent since it began.
run_ns="" run_family=ip run_sent0=0
run_sent() { echo $(($(echo_counted "$run_ns" out echo-request "$run_family") - run_sent0)); }
run_counted_ten() { (($(run_sent) >= 10)); }

# window_pings_ten NS [HOST]: Enter must send exactly 10 echo requests, all
# answered, as the namespace's counters see them; to HOST when given, typed
# into the address box first (focus is back there after a run).
window_pings_ten() {
    local replied0
    run_ns=$1 run_family=ip
    [[ ${2:-} != *:* ]] || run_family=ip6
    run_sent0=$(echo_counted "$run_ns" out echo-request "$run_family")
    replied0=$(echo_counted "$run_ns" in echo-reply "$run_family")
    xdotool windowfocus --sync "$user_window" || fail "cannot focus the window"
    if [[ -n ${2:-} ]]; then
        xdotool key --delay 30 End shift+Home || fail "cannot select the address"
        xdotool type --delay 20 "$2" || fail "cannot type $2"
    fi
    xdotool key Return
    wait_until 30 run_counted_ten ||
        fail "only $(run_sent) echo requests 30 s after Enter, expected 10"
    # A counted run stops by itself: a time-out's worth later (1 s) an
    # eleventh request would have shown up if it did not.
    sleep 3
    assert_eq "echo requests of the run to ${2:-the first host}" 10 "$(run_sent)"
    assert_eq "echo replies of the run to ${2:-the first host}" 10 \
        "$(($(echo_counted "$run_ns" in echo-reply "$run_family") - replied0))"
}

# close_user_window: Alt+E must end the program with exit code 0.
close_user_window() {
    xdotool windowfocus --sync "$user_window" || fail "cannot focus the window"
    xdotool key alt+e
    wait_until 15 user_window_exited || fail "the program still runs 15 s after Alt+E"
    local status=0
    wait "$user_window_pid" || status=$?
    user_window_pid=""
    assert_eq "exit code" 0 "$status"
}

stop_user_window() {
    if [[ -n $user_window_pid ]]; then
        kill -KILL "$user_window_pid" 2>/dev/null
        wait "$user_window_pid" 2>/dev/null
        user_window_pid=""
    fi
    return 0
}
