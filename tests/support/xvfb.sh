# shellcheck shell=bash
# A private X screen for the shell tests, and the waiting they need.
# Sourced, not run. The caller ends the screen with stop_xvfb in its own
# clean-up.

# wait_until SECONDS COMMAND...: generous deadlines, no timing assertions.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# start_xvfb WORKDIR [XVFB_OPTION...]: Xvfb picks a free display itself and
# reports it once it accepts clients, which races no one for a number. Sets
# xvfb_pid and exports DISPLAY; on failure prints the server's log and
# returns 1.
start_xvfb() {
    local dir=$1
    shift
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" 3>"$dir/display" \
        >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    # A server that exits at once fails at once, not at the deadline.
    local deadline=$((SECONDS + 30))
    until test -s "$dir/display"; do
        if ! kill -0 "$xvfb_pid" 2>/dev/null || ((SECONDS >= deadline)); then
            echo "Xvfb did not start: $(cat "$dir/xvfb.log")" >&2
            return 1
        fi
        sleep 0.1
    done
    DISPLAY=":$(head -n1 "$dir/display")"
    export DISPLAY
}

# stop_xvfb: ends the screen of start_xvfb, if one runs.
stop_xvfb() {
    if [[ -n ${xvfb_pid:-} ]]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=""
    fi
}

# The end of a test that ran the program ($app_pid, its output in
# $work/app.log) on the screen of start_xvfb, for its EXIT trap:
# stop_program ends the program if it still runs; finish_screen_test RC then
# ends the screen, shows the program's output when the test failed, removes
# $work and exits with RC.
stop_program() {
    if [[ -n ${app_pid:-} ]] && kill -0 "$app_pid" 2>/dev/null; then
        kill -KILL "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
    fi
}
finish_screen_test() {
    local rc=$1
    stop_xvfb
    if ((rc != 0)) && [[ -s ${work:?}/app.log ]]; then
        echo "--- program output ---" >&2
        cat "$work/app.log" >&2
    fi
    rm -rf "$work"
    exit "$rc"
}
