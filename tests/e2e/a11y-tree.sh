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
# shellcheck source=SCRIPTDIR/../support/atspi-session.sh
source "$here/../support/atspi-session.sh"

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

[[ -x $atspi_launcher ]] || fail "$atspi_launcher is missing (at-spi2-core)"
install -d -m 700 "$work/runtime"

atspi_session "$work/runtime" "$app" "$here/a11y_tree.py" --run 10 >"$work/tree.txt" 2>"$work/session.log"
rc=$?
cat "$work/tree.txt"
((rc == 0)) || fail "the accessibility tree is not as a screen reader needs it (exit $rc)"
echo "PASS"
