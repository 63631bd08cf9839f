# shellcheck shell=bash
# A desktop session for one window and a driver that reads it over AT-SPI.
# Sourced, not run.

atspi_launcher=/usr/libexec/at-spi-bus-launcher

# atspi_session [--in NAMESPACE | --via COMMAND] RUNTIME_DIR PROGRAM DRIVER [DRIVER_ARG...]:
# runs PROGRAM and the Python script DRIVER side by side in a session bus of
# their own, with the accessibility bus up before the program starts (Qt
# joins it only if it is there then). Prints what the driver prints and
# returns its status; the session and everything in it end with it. In a
# namespace, the whole session runs there, as its buses' abstract sockets
# are the namespace's; the X socket is a file and reaches across. With
# --via the session runs as the arguments of COMMAND (a program or a shell
# function, netns.sh's netns_resolving say), which runs it where it should.
atspi_session() {
    local -a in=()
    if [[ $1 == --in ]]; then
        in=(ip netns exec "$2")
        shift 2
    elif [[ $1 == --via ]]; then
        in=("$2")
        shift 2
    fi
    local runtime=$1
    shift
    [[ -x $atspi_launcher ]] || {
        echo "$atspi_launcher is missing (at-spi2-core)" >&2
        return 1
    }
    # shellcheck disable=SC2016 # expanded by the inner shell
    "${in[@]}" dbus-run-session -- \
        env XDG_RUNTIME_DIR="$runtime" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        bash -c '
            launcher=$1 program=$2
            shift 2
            "$launcher" --launch-immediately & bus=$!
            for _ in $(seq 100); do
                dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
                    org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
                sleep 0.05
            done
            "$program" & app=$!
            /usr/bin/python3 "$@"; rc=$?
            kill "$app" 2>/dev/null; wait "$app" 2>/dev/null
            kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
            exit "$rc"' \
        atspi "$atspi_launcher" "$@"
}
