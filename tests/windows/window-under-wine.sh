#!/usr/bin/env bash
# The Win32 window (vandrel-ping.exe) driven as a person would, under Wine on
# a private Xvfb screen, in a Wine virtual desktop so that Wine draws the
# caption and the frame itself. The program and a wineserver of a prefix of
# its own run in a private network namespace whose nft counters see every
# echo request sent and every echo reply received; its host lookups see only
# a hosts file naming localhost, so no query leaves.
#
# window-inspector.exe reads the window from outside (texts, enabled and
# default states, focus, client size), xwininfo measures what X shows, and
# xdotool types. Checks: caption, place and client size (428x201), the start
# state, Enter in a dropped list, Enter sending exactly the chosen count (10)
# of echo requests to 127.0.0.1, continuous mode and Stop, the About box,
# the error box for an unknown host with the title as caption, the focus
# back where it was before each box, and Alt+E ending the program with exit
# code 0. Leaves a screenshot.
#
# usage: window-under-wine.sh vandrel-ping.exe window-inspector.exe PREFIX SCREENSHOT.png
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"
# shellcheck source=SCRIPTDIR/wine-window.sh
source "$here/wine-window.sh"
# shellcheck source=SCRIPTDIR/../support/echo-counters.sh
source "$here/../support/echo-counters.sh"

app=$1
inspector=$2
prefix=$(realpath -m "$3")
screenshot=$4
[[ $EUID -eq 0 ]] || skip "network namespaces and nft counters need root"
for tool in Xvfb xdotool xwininfo import nft wine wineserver; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps windows)"
done
font=/usr/share/wine/fonts/sserife.fon
[[ -f $font ]] || skip "$font is missing: fonts-wine (scripts/install-deps windows)"

ns="vp-win32-$$-$RANDOM"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
ns_made=0

in_ns() { ip netns exec "$ns" env WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY="$DISPLAY" "$@"; }

cleanup() {
    local rc=$?
    if ((ns_made)); then
        # Ends every process of the prefix, the program among them.
        in_ns wineserver -k 2>/dev/null
        in_ns wineserver -w 2>/dev/null
        [[ -n $app_pid ]] && wait "$app_pid" 2>/dev/null
        local left
        mapfile -t left < <(ip netns pids "$ns" 2>/dev/null)
        ((${#left[@]} == 0)) || kill -KILL "${left[@]}" 2>/dev/null
        ip netns delete "$ns" || rc=1
    fi
    stop_xvfb
    if ((rc != 0)); then
        [[ -s $work/app.log ]] && { echo "--- program output ---" >&2; cat "$work/app.log" >&2; }
        [[ -s $work/state ]] && { echo "--- last state read ---" >&2; cat "$work/state" >&2; }
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

sent_requests() { echo_counted "$ns" out echo-request; }
received_replies() { echo_counted "$ns" in echo-reply; }

# --- the screen ---
start_xvfb "$work" || fail "no X screen"

# --- the network namespace and its counters ---
ip netns add "$ns" || fail "cannot create network namespace $ns"
ns_made=1
ip -n "$ns" link set lo up
load_echo_counters "$ns" || fail "cannot load the nft counters"

# --- the prefix: its wineserver inside the namespace, the design font, and
# a virtual desktop for every program of the prefix ---
wine_desktop_prefix

# Host lookups from files only, in the program's own mount namespace (ip
# netns exec gives it one).
printf '127.0.0.1 localhost\n' >"$work/hosts"
printf 'hosts: files\n' >"$work/nsswitch.conf"
# shellcheck disable=SC2016 # expanded by the inner sh
in_ns sh -c 'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf && exec wine "$3"' \
    sh "$work/hosts" "$work/nsswitch.conf" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

# --- the window as shown ---
find_window
assert_eq "caption" "Vandrel Ping v1.0" "$(xdotool getwindowname "$window")"
wait_until 30 state_is cbAddress enabled 1 || fail "the window cannot be read"
# Inside the virtual desktop, X shows the whole window, frame and caption
# drawn by Wine: the client area plus the fixed frame and the caption bar.
read -r fx fy <<<"$(field window frame | tr , ' ')"
caption=$(field window caption)
geometry=$(xwininfo -id "$window")
x_width=$(sed -n 's/^ *Width: //p' <<<"$geometry")
x_height=$(sed -n 's/^ *Height: //p' <<<"$geometry")
x_left=$(sed -n 's/^ *Relative upper-left X: *//p' <<<"$geometry")
x_top=$(sed -n 's/^ *Relative upper-left Y: *//p' <<<"$geometry")
assert_eq "caption read by Windows" "Vandrel Ping v1.0" "$(text_of window)"
assert_eq "client size" 428x201 "$(field window client)"
assert_eq "window on screen (frame $fx,$fy, caption $caption)" \
    "$((428 + 2 * fx))x$((201 + caption + 2 * fy))+300+250" "${x_width}x${x_height}+$x_left+$x_top"
((caption > 0)) || fail "no caption bar"

# --- the start state ---
assert_eq "focus at start" cbAddress "$(field window focus)"
assert_eq "status" " Ready...." "$(text_of sbStat)"
assert_eq "address" 127.0.0.1 "$(text_of cbAddress)"
assert_eq "preset hosts" 9 "$(field cbAddress items)"
assert_eq "count" 10 "$(text_of cbNPings)"
assert_eq "time-out" 1000 "$(text_of cbTOut)"
assert_eq "continuous" 0 "$(field cbContin checked)"
assert_eq "Stop enabled" 0 "$(field btStop enabled)"
for button in btnPing btExit Button1; do
    assert_eq "$button framed as default" 1 "$(field "$button" default)"
done
assert_eq "check box caption" cbContin "$(text_of cbContin)"
assert_eq "packets sent" 0 "$(text_of lbPSent)"
start_width=$(field lbPSent rect | cut -d, -f3)
assert_eq "requests before Enter" 0 "$(sent_requests)"

xdotool windowfocus --sync "$window" || fail "cannot focus the window"
# Enter in a dropped list closes it and presses no button.
xdotool key alt+Down
wait_until 20 state_is cbAddress dropped 1 || fail "Alt+Down did not drop the address list"
xdotool key Return
wait_until 20 state_is cbAddress dropped 0 || fail "Enter did not close the address list"
assert_eq "address after closing the list" 127.0.0.1 "$(text_of cbAddress)"
assert_eq "requests after Enter in the list" 0 "$(sent_requests)"

# --- a counted run: Enter falls to the default button ---
xdotool key Return
counted_ten() { [[ $(sent_requests) -ge 10 ]]; }
wait_until 60 counted_ten || fail "only $(sent_requests) echo requests after 60 s, expected 10"
wait_until 30 ready || fail "the run did not end"
assert_eq "echo requests of the run" 10 "$(sent_requests)"
assert_eq "echo replies of the run" 10 "$(received_replies)"
assert_eq "packets sent" 10 "$(text_of lbPSent)"
assert_eq "packets replied" 10 "$(text_of lbPReply)"
assert_eq "packets lost" 0 "$(text_of lbPLost)"
assert_eq "reply address" 127.0.0.1 "$(text_of lbAddress)"
assert_eq "loss ratio" 0% "$(text_of lbPLoss)"
end_width=$(field lbPSent rect | cut -d, -f3)
((end_width > start_width)) || fail "lbPSent did not widen with its text: $start_width -> $end_width"
echo "ok: lbPSent widened with its text: $start_width -> $end_width"
mkdir -p "$(dirname "$screenshot")"
import -window "$window" "$screenshot" || fail "no screenshot"
echo "screenshot: $screenshot"

# --- continuous mode, then Stop ---
# The run gave the focus back to the address box, where Enter started it;
# Shift+Tab from there goes to the end of the tab order (About), then to
# the check box.
xdotool key shift+Tab shift+Tab
wait_until 20 state_is window focus cbContin || fail "Shift+Tab did not reach the check box"
xdotool key space
wait_until 20 state_is cbContin checked 1 || fail "Space did not check the box"
assert_eq "count box while continuous" 0 "$(field cbNPings enabled)"
before=$(sent_requests)
xdotool key Return
beyond_count() { [[ $(sent_requests) -ge $((before + 25)) ]]; }
wait_until 60 beyond_count || fail "continuous mode sent only $(($(sent_requests) - before))"
inspect
assert_eq "Stop enabled while running" 1 "$(field btStop enabled)"
assert_eq "Ping enabled while running" 0 "$(field btnPing enabled)"
xdotool key alt+s
wait_until 30 ready || fail "Alt+S did not stop the run"
stopped_at=$(sent_requests)
# Nothing more goes out: a request still going would show within its
# time-out (1 s).
sleep 1.5
assert_eq "requests after Stop" "$stopped_at" "$(sent_requests)"
echo "ok: continuous run sent $((stopped_at - before)) requests"

# --- the About box ---
xdotool key alt+a
about=$(timeout 20 xdotool search --sync --name '^About Vandrel Ping$' | head -n1)
[[ -n $about ]] || fail "no About box"
inspect "About Vandrel Ping" || fail "cannot read the About box"
assert_eq "About box caption" "About Vandrel Ping" "$(text_of window)"
grep -q 'Every echo deserves an answer' "$work/state" || fail "About text: $(cat "$work/state")"
inspect
assert_eq "main window while the box is open" 0 "$(field window enabled)"
xdotool key Return
wait_until 20 window_gone '^About Vandrel Ping$' || fail "the About box stayed open"
wait_until 20 state_is window enabled 1 || fail "the window stayed disabled"
# The run gave the focus back to the check box it began from, and there it
# comes back after the box.
wait_until 20 state_is window focus cbContin ||
    fail "focus after the About box: $(field window focus), not the check box"

# --- an unknown host: the error box with the title as caption: the program
# file's name without folder and extension, every letter after the first in
# lower case (xdotool and FindWindow match captions ignoring case) ---
title=$(basename "$app")
title=${title%%.*}
title=${title:0:1}$(tr '[:upper:]' '[:lower:]' <<<"${title:1}")
xdotool mousemove --window "$window" $((fx + 100)) $((fy + caption + 26)) click 1
wait_until 20 state_is window focus cbAddress || fail "a click did not focus the address box"
xdotool key End shift+Home
xdotool type --delay 20 nosuchhost.invalid
wait_until 20 state_is cbAddress enabled 1 || true
assert_eq "typed address" nosuchhost.invalid "$(text_of cbAddress)"
before=$(sent_requests)
xdotool key Return
error=$(timeout 30 xdotool search --sync --name "^$title\$" | head -n1)
[[ -n $error ]] || fail "no error box captioned '$title'"
inspect "$title" || fail "cannot read the error box"
assert_eq "error box caption" "$title" "$(text_of window)"
assert_eq "error box caption as X shows it" "$title" "$(xdotool getwindowname "$error")"
grep -q 'text=Socket Error # 11001\\r\\n$' "$work/state" || fail "error text: $(cat "$work/state")"
echo "ok: error box '$title': Socket Error # 11001"
xdotool key Return
wait_until 20 window_gone "^$title\$" || fail "the error box stayed open"
wait_until 20 ready || fail "not ready after the error"
# The failed run gave the focus back to the address box, for the typo to
# be mended at once, and the box kept it there.
wait_until 20 state_is window focus cbAddress ||
    fail "focus after the error box: $(field window focus), not the address box"
assert_eq "requests to an unknown host" "$before" "$(sent_requests)"

# --- Alt+E ends the program with 0 ---
xdotool key alt+e
# The program's process is the one started above.
wait_until 30 bash -c "! kill -0 $app_pid 2>/dev/null || grep -q '^Z' <(sed 's/.*) //' /proc/$app_pid/stat 2>/dev/null)" ||
    fail "the program still runs 30 s after Alt+E"
wait "$app_pid"
status=$?
app_pid=""
assert_eq "exit code" 0 "$status"
echo "PASS: the Win32 window under Wine"
