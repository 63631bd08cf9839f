# shellcheck shell=bash
# The Win32 window under Wine, read from outside with window-inspector.exe.
# Sourced, not run, after assert.sh and xvfb.sh, by scripts that define
# in_ns (a command in the test's namespace with its WINEPREFIX and DISPLAY)
# and set work, inspector, prefix and font.
# shellcheck disable=SC2154 # work, inspector, prefix and font come from the caller

# inspect [CAPTION]: reads the window into $work/state; fails if it is not
# there.
inspect() {
    in_ns wine "$inspector" "${1:-Vandrel Ping v1.0}" 2>/dev/null | tr -d '\r' >"$work/state" &&
        [[ -s $work/state ]]
}
# field NAME KEY: a value from the last state read ("window" for the window).
field() { sed -n "s/^$1 \(.* \)\{0,1\}$2=\([^ ]*\).*/\2/p" "$work/state" | head -n1; }
text_of() { sed -n "s/^$1 .* text=//p" "$work/state" | head -n1; }
state_is() { # NAME KEY VALUE [CAPTION]
    inspect "${4:-}" && [[ $(field "$1" "$2") == "$3" ]]
}
text_is() { inspect && [[ $(text_of "$1") == "$2" ]]; }
window_gone() { ! xdotool search --name "$1" >/dev/null 2>&1; }
# The run has ended: the status is back and Ping can be pressed again.
ready() { inspect && [[ $(text_of sbStat) == " Ready...." && $(field btnPing enabled) == 1 ]]; }

# wine_desktop_prefix: a fresh prefix with its wineserver inside the
# namespace, the design font, and a virtual desktop for every program of
# the prefix.
wine_desktop_prefix() {
    mkdir -p "$prefix"
    in_ns wineserver -k 2>/dev/null
    in_ns wineserver -w 2>/dev/null
    in_ns wineserver -p
    in_ns wine wineboot --init </dev/null >/dev/null 2>&1
    mkdir -p "$prefix/drive_c/windows/Fonts"
    cp "$font" "$prefix/drive_c/windows/Fonts/"
    if ! in_ns wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d vp /f >/dev/null 2>&1 ||
        ! in_ns wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v vp /d 800x600 /f \
            >/dev/null 2>&1; then
        fail "cannot set up the virtual desktop"
    fi
}

# find_window: sets window to the X window of the program's main window
# once it appears.
find_window() {
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vandrel Ping v1\.0$' | head -n1)
    [[ -n $window ]] || fail "no window named 'Vandrel Ping v1.0' appeared within 60 s"
}
