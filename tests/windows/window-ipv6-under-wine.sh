#!/usr/bin/env bash
# The Win32 window (vandrel-ping.exe) under Wine on a private Xvfb screen,
# pinging IPv6 addresses typed in as a person would: ::1 and a peer whose
# address is too wide for the window's room, 2001:db8:213:2:9abc:def0:1234:5678,
# added to the peer of netns6.sh's namespaces, with a wineserver of a prefix
# of its own inside the client namespace. window-inspector.exe reads the
# window from outside.
#
# Wine 8 carries out no ICMPv6 (it refuses ICMPv6 sockets with 10043, as
# root too; see ipv6-under-wine.sh), so each run ends in the error box
# "Cannot allocate socket." with no echo request on the wire, while the
# system's ping reaches both addresses from the same namespace. Checks for
# each: the address text reaches the socket (no lookup report), the box's
# caption and text, nothing sent, the window ready again with the IP
# Address value untouched. The shortened value itself is
# Win32WindowTest's.
#
# usage: window-ipv6-under-wine.sh vandrel-ping.exe window-inspector.exe PREFIX
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$here/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$here/../support/xvfb.sh"
# shellcheck source=SCRIPTDIR/wine-window.sh
source "$here/wine-window.sh"
# shellcheck source=SCRIPTDIR/netns6.sh
source "$here/netns6.sh"

app=$1
inspector=$2
prefix=$(realpath -m "$3")
wide_peer=2001:db8:213:2:9abc:def0:1234:5678
[[ $EUID -eq 0 ]] || skip "network namespaces and nft counters need root"
for tool in Xvfb xdotool nft wine wineserver; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps windows)"
done
font=/usr/share/wine/fonts/sserife.fon
[[ -f $font ]] || skip "$font is missing: fonts-wine (scripts/install-deps windows)"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
wine_started=0

in_ns() { ip netns exec "$NS6_CLIENT" env WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY="$DISPLAY" "$@"; }

cleanup() {
    local rc=$1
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
    ns6_teardown "$rc"
}
ns6_build
trap 'cleanup $?' EXIT

ip -n "$NS6_PEER" addr add "$wide_peer/64" dev vp0 nodad
for target in ::1 "$wide_peer"; do
    out=$(ip netns exec "$NS6_CLIENT" ping -6 -n -c 1 -W 3 "$target" 2>&1) ||
        fail "the system's ping gets no answer from $target: $out"
done
echo "ok: the system's ping reaches ::1 and $wide_peer"
before_window=$(ns6_requests_sent)

start_xvfb "$work" || fail "no X screen"
wine_started=1
wine_desktop_prefix

in_ns wine "$app" >"$work/app.log" 2>&1 &
app_pid=$!
find_window
wait_until 30 state_is cbAddress enabled 1 || fail "the window cannot be read"
read -r fx fy <<<"$(field window frame | tr , ' ')"
caption=$(field window caption)
# The error box's caption: the program file's name, the first letter as it
# is and the rest in lower case.
title=$(basename "$app")
title=${title%%.*}
title=${title:0:1}$(tr '[:upper:]' '[:lower:]' <<<"${title:1}")
xdotool windowfocus --sync "$window" || fail "cannot focus the window"

for target in ::1 "$wide_peer"; do
    xdotool mousemove --window "$window" $((fx + 100)) $((fy + caption + 26)) click 1
    wait_until 20 state_is window focus cbAddress || fail "a click did not focus the address box"
    xdotool key End shift+Home
    xdotool type --delay 20 "$target"
    typed() { inspect && [[ $(text_of cbAddress) == "$target" ]]; }
    wait_until 20 typed || fail "typed [$target], the box holds [$(text_of cbAddress)]"
    xdotool key Return
    box=$(timeout 30 xdotool search --sync --name "^$title\$" | head -n1)
    [[ -n $box ]] || fail "$target: no error box captioned '$title'"
    inspect "$title" || fail "$target: cannot read the error box"
    grep -q 'text=Cannot allocate socket\.$' "$work/state" ||
        fail "$target: error text: $(cat "$work/state")"
    echo "ok: $target: error box '$title': Cannot allocate socket."
    xdotool key Return
    wait_until 20 window_gone "^$title\$" || fail "$target: the error box stayed open"
    wait_until 20 ready || fail "$target: not ready after the error"
    assert_eq "$target: echo requests on the wire" "$before_window" "$(ns6_requests_sent)"
    assert_eq "$target: IP Address" 0 "$(text_of lbAddress)"
    assert_eq "$target: Packets Sent" 0 "$(text_of lbPSent)"
done
echo "PASS: the Win32 window under Wine with IPv6 addresses (Wine 8: no ICMPv6)"
