#!/usr/bin/env bash
# The window's accessibility tree as a screen reader reads it: the real
# program on a private Xvfb screen, in a private D-Bus session with the
# AT-SPI bus and registry of at-spi2-core, read by a client of the bus
# (a11y_tree.py over pyatspi). Checks every control's role and name, then
# presses Ping through the bus and waits for the run's final figures there.
#
#   a11y-tree.sh PATH/TO/vandrel-ping
#
# The run pings 127.0.0.1 over a raw socket: needs root, exits 77 (a skip
# for ctest) otherwise.
set -uo pipefail

app=${1:?usage: a11y-tree.sh PATH/TO/vandrel-ping}
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: the run needs root for the raw socket"
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb_pid=""

# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"

cleanup() {
    local rc=$?
    stop_xvfb
    if ((rc != 0)) && [[ -s $work/session.log ]]; then
        echo "--- session output ---" >&2
        cat "$work/session.log" >&2
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

start_xvfb "$work" || fail "no X screen"

launcher=/usr/libexec/at-spi-bus-launcher
[[ -x $launcher ]] || fail "$launcher is missing (at-spi2-core)"
install -d -m 700 "$work/runtime"

# Everything of the session runs inside dbus-run-session, which ends the
# session bus when the inner script ends; the inner script ends what it
# started. Qt joins the accessibility bus only if it is there when the
# program starts, so the bus is launched first.
# shellcheck disable=SC2016 # expanded by the inner shell
dbus-run-session -- env XDG_RUNTIME_DIR="$work/runtime" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    bash -c '
        "$1" --launch-immediately & bus=$!
        for _ in $(seq 100); do
            dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
                org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
            sleep 0.05
        done
        "$2" & app=$!
        /usr/bin/python3 "$3" --run 10; rc=$?
        kill "$app" 2>/dev/null; wait "$app" 2>/dev/null
        kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
        exit "$rc"' \
    a11y "$launcher" "$app" "$here/a11y_tree.py" >"$work/tree.txt" 2>"$work/session.log"
rc=$?
cat "$work/tree.txt"
((rc == 0)) || fail "the accessibility tree is not as a screen reader needs it (exit $rc)"
echo "PASS"
