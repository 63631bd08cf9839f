#!/usr/bin/env bash
# The real program on a private Xvfb screen of the given size, at the given
# scale factor: its whole window lies on the screen, where it opens at the
# design's place if it fits there, else as near to it as fits.
#
#   window-on-screen.sh PATH/TO/vandrel-ping WIDTHxHEIGHT SCALE EXPECTED
#
# EXPECTED is the window's geometry in screen pixels, WIDTHxHEIGHT+X+Y. No
# window manager runs on the screen, so the frame is the window itself. The
# program sends nothing: it opens and is ended.
set -uo pipefail

app=${1:?usage: window-on-screen.sh PATH/TO/vandrel-ping WIDTHxHEIGHT SCALE EXPECTED}
screen=${2:?screen size}
scale=${3:?scale factor}
expected=${4:?expected geometry}

work=$(mktemp -d)
xvfb_pid=""
app_pid=""

# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$(dirname "$0")/../support/xvfb.sh"

cleanup() {
    local rc=$?
    stop_program
    finish_screen_test "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

for tool in Xvfb xdotool xwininfo; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

start_xvfb "$work" -screen 0 "${screen}x24" || fail "no X screen"
assert_eq "screen size" "$screen" \
    "$(xwininfo -root | sed -n 's/^ *-geometry \([0-9]*x[0-9]*\)+0+0$/\1/p')"

# Qt wants a runtime directory of its own; left to itself it would make
# /tmp/runtime-USER, which outlives the test.
install -d -m 700 "$work/runtime"
env XDG_RUNTIME_DIR="$work/runtime" QT_SCALE_FACTOR="$scale" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --all --pid "$app_pid" \
    --name '^Vandrel Ping v1\.0$' | head -n1)
[[ -n $window ]] || fail "no window named 'Vandrel Ping v1.0' appeared within 30 s"
# Where X shows it: its corner relative to the root window, and its size.
info=$(xwininfo -id "$window")
field() { sed -n "s/^ *$1: *\(-\?[0-9]*\)$/\1/p" <<<"$info"; }
left=$(field "Absolute upper-left X")
top=$(field "Absolute upper-left Y")
width=$(field Width)
height=$(field Height)
echo "window: ${width}x${height}+$left+$top on ${screen} at scale $scale"
screen_width=${screen%x*}
screen_height=${screen#*x}
((left >= 0 && top >= 0 && left + width <= screen_width && top + height <= screen_height)) ||
    fail "the window ${width}x${height}+$left+$top reaches past the screen's ${screen}"
assert_eq "window geometry" "$expected" "${width}x${height}+$left+$top"
echo "PASS"
