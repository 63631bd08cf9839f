#!/usr/bin/env bash
# Runs a Windows program under Wine on a private Xvfb screen, in a prefix of
# its own whose wineserver (and so its desktop) is started for that screen
# and ended afterwards, as is the screen. The prefix gets the window's
# design font (sserife.fon, "MS Sans Serif", from fonts-wine) and a virtual
# desktop, inside which Wine draws frames and captions itself: no window
# manager is asked, nor waited for when a window goes.
# The screen's density is VP_WINE_DPI (96 when not set), also handed to the
# program as VP_EXPECT_DPI; the desktop's size is VP_WINE_DESKTOP (1024x768
# when not set, the screen's own).
# usage: [VP_WINE_DPI=N] [VP_WINE_DESKTOP=WxH] wine-under-xvfb.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -uo pipefail
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$(dirname "$0")/../support/xvfb.sh"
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
    stop_xvfb
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

start_xvfb "$work" || fail "no X screen"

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
    ! wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v vp /d "${VP_WINE_DESKTOP:-1024x768}" /f \
        >/dev/null 2>&1; then
    fail "cannot set up the virtual desktop"
fi
dpi=${VP_WINE_DPI:-96}
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
    fail "cannot set the density"
VP_EXPECT_DPI=$dpi wine "$@"
