#!/usr/bin/env bash
# Runs a Windows program under Wine on a private Xvfb screen, in a prefix of
# its own whose wineserver (and so its desktop) is started for that screen
# and ended afterwards, as is the screen. The prefix gets the window's
# design font (sserife.fon, "MS Sans Serif", from fonts-wine) and a virtual
# desktop, inside which Wine draws frames and captions itself: no window
# manager is asked, nor waited for when a window goes.
# The screen's density is VP_WINE_DPI (96 when not set), also handed to the
# program as VP_EXPECT_DPI.
# usage: [VP_WINE_DPI=N] wine-under-xvfb.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -uo pipefail
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"
command -v Xvfb >/dev/null || skip "Xvfb is missing (scripts/install-deps)"

prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix WINEDEBUG=-all
work=$(mktemp -d)
xvfb_pid=""
server=0
cleanup() {
    local rc=$?
    if ((server)); then
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
    fi
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

mkdir -p "$prefix"
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
server=1
wineserver -p
wine wineboot --init </dev/null >/dev/null 2>&1
font=/usr/share/wine/fonts/sserife.fon
if [[ -f $font ]]; then
    mkdir -p "$prefix/drive_c/windows/Fonts"
    cp "$font" "$prefix/drive_c/windows/Fonts/"
fi
if ! wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d vp /f >/dev/null 2>&1 ||
    ! wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v vp /d 1024x768 /f >/dev/null 2>&1; then
    fail "cannot set up the virtual desktop"
fi
dpi=${VP_WINE_DPI:-96}
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
    fail "cannot set the density"
VP_EXPECT_DPI=$dpi wine "$@"
