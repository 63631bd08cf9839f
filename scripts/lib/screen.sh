# shellcheck shell=bash
# A private X screen for the program and a picture of its window, for
# ./run on a machine without a display and for scripts/window-picture.
# Sourced, not run. The caller ends what it started with stop_screen.

screen_xvfb_pid=""
screen_app_pid=""
screen_window=""

# start_screen WORKDIR: Xvfb large enough for the window at scale 2
# (QT_SCALE_FACTOR). It picks a free display number itself and writes it
# once it accepts connections, which races no one for one; it gets a
# session of its own, so that Ctrl-C reaches only the script. Exports
# DISPLAY; returns 1, with Xvfb's log, when it does not start.
start_screen() {
    local workdir=$1
    setsid Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$workdir/display" \
        >"$workdir/xvfb.log" 2>&1 &
    screen_xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $workdir/display ]] && break
        if ! kill -0 "$screen_xvfb_pid" 2>/dev/null; then
            cat "$workdir/xvfb.log" >&2
            return 1
        fi
        sleep 0.1
    done
    local display
    display=":$(head -n1 "$workdir/display")"
    [[ $display != ":" ]] && xdpyinfo -display "$display" >/dev/null 2>&1 || return 1
    export DISPLAY=$display
}

# start_program PROGRAM: the program on $DISPLAY in a session of its own;
# sets screen_window once its window shows, or returns 1 after 30 s.
start_program() {
    setsid "$1" &
    screen_app_pid=$!
    screen_window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$screen_app_pid" \
        --name '^Vandrel Ping v1\.0$' | head -n1)
    [[ -n $screen_window ]]
}

# picture FILE: the window as it shows, as a PNG.
picture() {
    # Mapped is not yet painted: give Qt a moment to draw.
    sleep 1
    import -window "$screen_window" "$1"
}

stop_screen() {
    local pid
    for pid in "$screen_app_pid" "$screen_xvfb_pid"; do
        if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    screen_app_pid="" screen_xvfb_pid=""
}
