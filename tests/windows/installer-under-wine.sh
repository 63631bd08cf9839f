#!/usr/bin/env bash
# The Windows installer and the portable zip, as a user meets them:
#   - the zip holds vandrel-ping.exe and nothing else: the built program
#     stripped, as is the installed one; neither they nor the installer and
#     uninstaller carry debugging sections;
#   - a silent install (/S) puts the program into Program Files, a shortcut
#     into the Start menu and an entry into the installed-programs list;
#   - the installed program opens its window;
#   - while it runs, a silent uninstall as the entry's QuietUninstallString
#     says fails with status 2 and removes nothing;
#   - the program closes on Alt+E, and the same uninstall then takes all of
#     it away with status 0;
#   - the same into a folder of the user's choice (/D=);
#   - and the prefix is left as it was found.
# It runs in a Wine prefix of its own, with its own wineserver and a private
# Xvfb screen, so that nothing it installs or starts meets the other tests.
#
# usage: installer-under-wine.sh SETUP.exe PROGRAM.zip PATH/TO/vandrel-ping.exe PREFIX_FOLDER
set -uo pipefail
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/xvfb.sh
source "$(dirname "$0")/../support/xvfb.sh"

setup=${1:?usage: installer-under-wine.sh SETUP.exe PROGRAM.zip vandrel-ping.exe PREFIX}
zip=${2:?}
program=${3:?}
export WINEPREFIX=${4:?}
export WINEDEBUG=-all
# Only the private screen below: with a display of the caller's at hand,
# Wine's first start might open dialogs there and wait for them.
unset DISPLAY

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VandrelPing'
default_dir='C:\Program Files\Vandrel Ping'
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vandrel Ping.lnk"

work=$(mktemp -d)
# Wine mirrors Start-menu shortcuts into the desktop's menus of the Linux
# user; neither the mirror nor the menus it writes are for this test.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
xvfb_pid=""
wine_started=0
cleanup() {
    local rc=$?
    if ((wine_started)); then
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

pe_header() { od -An -t u4 -j 60 -N 4 "$1" | tr -d ' '; }
# The machine type in the PE header: 8664 for x86-64, 014c for x86.
pe_machine() { od -An -t x2 -j $(($(pe_header "$1") + 4)) -N 2 "$1" | tr -d ' '; }
# The link time in the PE header, in seconds since 1970.
pe_time() { od -An -t u4 -j $(($(pe_header "$1") + 8)) -N 4 "$1" | tr -d ' '; }

# The 64-bit build is the one tested: its binutils read what ships.
binutils=x86_64-w64-mingw32-
no_debug_sections() { # WHAT FILE
    local sections
    sections=$("${binutils}objdump" -h "$2" 2>&1) || fail "objdump cannot read the $1: $sections"
    [[ $sections == *' .text '* ]] || fail "no .text among the $1's sections: $sections"
    [[ $sections != *' .debug_'* ]] ||
        fail "the $1 carries debugging sections:$(grep -o ' \.debug_[a-z_]*' <<<"$sections" | tr -d '\n')"
    echo "ok: no debugging sections in the $1"
}

# --- The zip: exactly the program, stripped. strip writes the time into
# the header (and a checksum over it): ours takes the shipped file's.
assert_eq "zip entries" "vandrel-ping.exe" "$(cmake -E tar tf "$zip" | tr -d '\r')"
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
shipped=$work/unzipped/vandrel-ping.exe
SOURCE_DATE_EPOCH=$(pe_time "$shipped") "${binutils}strip" --strip-all -o "$work/stripped.exe" "$program" ||
    fail "cannot strip $program"
cmp -s "$work/stripped.exe" "$shipped" || fail "the zip's vandrel-ping.exe is not the build's, stripped"
echo "ok: the zip holds the built program, stripped"
no_debug_sections "zip's vandrel-ping.exe" "$shipped"

assert_eq "installer's machine type" 8664 "$(pe_machine "$setup")"
no_debug_sections installer "$setup"

# The installer and its uninstaller show the program's own icon: the same
# images as the program's resources hold.
icon_images() { # FILE: every icon image in it, one after the other
    wrestool --extract --raw --type=3 "$1" 2>/dev/null
}
icon_images "$program" >"$work/program.icons"
[[ -s $work/program.icons ]] || fail "vandrel-ping.exe has no icon"
same_icon() { # WHAT FILE
    icon_images "$2" >"$work/other.icons"
    cmp -s "$work/program.icons" "$work/other.icons" || fail "the $1's icon is not the program's"
    echo "ok: the $1 shows the program's icon"
}
same_icon installer "$setup"

reg_value() { # NAME: the value's type and data, as "REG_SZ data"
    wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
        sed -n "s/^    $1    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2/p"
}
key_exists() { wine reg query "$key" "$@" >/dev/null 2>&1; }

# --- A prefix of its own.
start_wine() {
    mkdir -p "$WINEPREFIX"
    # The wineserver and Wine's services must not hold ctest's output pipe.
    wineserver -p </dev/null >/dev/null 2>&1
    wine_started=1
    wine wineboot --init </dev/null >/dev/null 2>&1 || fail "wineboot failed in $WINEPREFIX"
}
start_wine
# One that an interrupted run left with the program (or part of it)
# installed cannot show what the installer does: made anew.
if [[ -e $WINEPREFIX/drive_c/Program\ Files/Vandrel\ Ping || -e $WINEPREFIX/drive_c/VandrelPing ||
      -e $shortcut ]] || key_exists; then
    echo "note: $WINEPREFIX holds an earlier install; making it anew"
    wineserver -k
    wineserver -w
    rm -rf "$WINEPREFIX"
    start_wine
fi

# What must be the same after the uninstall: every file and folder of drive
# C: and the registry's software settings, less Wine's own (its desktop
# keeps its state there), as text.
# HKLM\System is left out too: Wine records its display drivers there
# whenever a window opens.
software_settings() { # HIVE OUTPUT
    (cd "$work" && wine reg export "$1\Software" export.reg /y) >/dev/null 2>&1 || fail "cannot export $1"
    iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r' |
        awk '/^\[/ { wine = /^\[HKEY_[A-Z_]+\\Software\\Wine[]\\]/ } !wine' >"$2"
}
snapshot() { # NAME
    (cd "$WINEPREFIX" && find drive_c -printf '%y %p\n' | LC_ALL=C sort) >"$work/$1.files"
    software_settings HKLM "$work/$1.hklm"
    software_settings HKCU "$work/$1.hkcu"
}

snapshot before

# --- Silent install: install_silently WINDOWS_FOLDER [INSTALLER_ARGUMENT...]
# checks everything that lands in WINDOWS_FOLDER, the Start menu and the
# registry, and sets win_dir, win_exe and dir (the Linux path) for the
# steps after it.
install_silently() {
    win_dir=$1
    shift
    win_exe="$win_dir\\vandrel-ping.exe"
    dir="$WINEPREFIX/drive_c/$(sed 's/^C:\\//; s/\\/\//g' <<<"$win_dir")"
    [[ -e $dir ]] && fail "$win_dir exists before the install"

    wine "$setup" /S "$@" </dev/null >"$work/setup.log" 2>&1
    assert_eq "installer's exit status" 0 "$?"
    [[ -f $dir/vandrel-ping.exe ]] || fail "no $win_exe after the install"
    cmp -s "$shipped" "$dir/vandrel-ping.exe" || fail "the installed vandrel-ping.exe differs from the zip's"
    no_debug_sections "installed vandrel-ping.exe" "$dir/vandrel-ping.exe"
    [[ -f $dir/uninstall.exe ]] || fail "no uninstaller in $win_dir"
    assert_eq "uninstaller's machine type" 8664 "$(pe_machine "$dir/uninstall.exe")"
    same_icon uninstaller "$dir/uninstall.exe"
    no_debug_sections uninstaller "$dir/uninstall.exe"
    assert_eq "files installed" "uninstall.exe vandrel-ping.exe" "$(cd "$dir" && echo *)"
    echo "ok: program and uninstaller in $win_dir"

    [[ -f $shortcut ]] || fail "no Start-menu shortcut at $shortcut"
    # The link's target path is stored as a plain string.
    tr -c '[:print:]' '\n' <"$shortcut" | grep -qFx "$win_exe" ||
        fail "the shortcut does not point at $win_exe"
    echo "ok: Start-menu shortcut to $win_exe"

    # A 64-bit program registers in the 64-bit view only.
    key_exists /reg:32 && fail "$key is in the 32-bit registry view"
    assert_eq "DisplayName" "REG_SZ Vandrel Ping" "$(reg_value DisplayName)"
    assert_eq "DisplayVersion" "REG_SZ 1.0.0.0" "$(reg_value DisplayVersion)"
    assert_eq "DisplayIcon" "REG_SZ $win_exe,0" "$(reg_value DisplayIcon)"
    assert_eq "Publisher" "REG_SZ Vandrel" "$(reg_value Publisher)"
    assert_eq "InstallLocation" "REG_SZ $win_dir" "$(reg_value InstallLocation)"
    assert_eq "UninstallString" "REG_SZ \"$win_dir\\uninstall.exe\"" "$(reg_value UninstallString)"
    # Run in place (_?=), the uninstaller's exit status is its own.
    assert_eq "QuietUninstallString" "REG_SZ \"$win_dir\\uninstall.exe\" /S _?=$win_dir" \
        "$(reg_value QuietUninstallString)"
    assert_eq "NoModify" "REG_DWORD 0x1" "$(reg_value NoModify)"
    assert_eq "NoRepair" "REG_DWORD 0x1" "$(reg_value NoRepair)"
    # In KiB: what the folder holds, give or take the rounding.
    local bytes type size
    bytes=$(($(stat -c %s "$dir"/* | paste -sd+)))
    read -r type size <<<"$(reg_value EstimatedSize)"
    assert_eq "EstimatedSize type" REG_DWORD "$type"
    ((size == bytes / 1024 || size == (bytes + 1023) / 1024)) ||
        fail "EstimatedSize: $((size)) KiB for $bytes bytes"
    echo "ok: EstimatedSize $((size)) KiB for $bytes bytes"
}

# --- The installed program starts, under Wine's own desktop on a private
# screen (no window manager runs here to draw captions); sets window,
# app_pid and desktop_pid.
start_installed_program() {
    start_xvfb "$work" || fail "no X screen"

    wine explorer /desktop=vp-installer,800x600 "$win_exe" </dev/null >"$work/app.log" 2>&1 &
    desktop_pid=$!
    find_window() {
        window=$(xdotool search --onlyvisible --name '^Vandrel Ping v1\.0$' 2>/dev/null | head -n1) &&
            [[ -n $window ]]
    }
    wait_until 60 find_window || fail "no window named 'Vandrel Ping v1.0' within 60 s: $(cat "$work/app.log")"
    app_pid=$(xdotool getwindowpid "$window")
    # The window must be the installed program's, not a copy elsewhere.
    assert_eq "program behind the window" "$win_exe" "$(tr '\0' '\n' <"/proc/$app_pid/cmdline" | head -n1)"
    echo "ok: the installed program opened its window"
}

close_installed_program() {
    kill -0 "$app_pid" 2>/dev/null || fail "the program is no longer running"
    # Found by name, the window may not be mapped yet: X refuses the focus
    # to an unmapped window, so ask again until it is.
    focused() { xdotool windowfocus --sync "$window" 2>/dev/null; }
    wait_until 30 focused || fail "cannot focus the window"
    xdotool key alt+e
    closed() { ! kill -0 "$app_pid" 2>/dev/null; }
    wait_until 30 closed || fail "the program still runs 30 s after Alt+E"
    # Wine's desktop closes once its last window has gone.
    wait "$desktop_pid"
    assert_eq "desktop's exit status" 0 "$?"
    echo "ok: the installed program closed on Alt+E"
}

# --- Silent uninstall, by the command that the entry gives for it. Run in
# place, the uninstaller does the work itself; a copy of it in the temporary
# folder (~nsuN.tmp) deletes it and the folder once it has exited.
uninstaller_copy_gone() {
    local p
    for p in $(pgrep -f '~nsu'); do
        # An exited process may linger as a zombie.
        [[ $(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null) == [^Z]* ]] || continue
        [[ $(readlink "/proc/$p/cwd") == "$WINEPREFIX"/* ]] && return 1
    done
    return 0
}
uninstalled() { [[ ! -e $dir && ! -e $shortcut ]] && ! key_exists; }
run_quiet_uninstall() { # sets uninstall_status
    local quiet args
    quiet=$(reg_value QuietUninstallString)
    [[ $quiet =~ ^REG_SZ\ \"([^\"]+)\"\ (.+)$ ]] || fail "QuietUninstallString: [$quiet]"
    # Split on blanks, no wildcards (_?= holds one): Wine joins the words
    # back into the same command line.
    read -ra args <<<"${BASH_REMATCH[2]}"
    wine "${BASH_REMATCH[1]}" "${args[@]}" </dev/null >"$work/uninstall.log" 2>&1
    uninstall_status=$?
}

# While the program runs its file cannot be deleted: the uninstaller must
# fail and leave the program with its shortcut and its entry.
uninstall_while_running() {
    wine reg query "$key" >"$work/key.before" 2>&1 || fail "no $key before the uninstall"
    cp "$shortcut" "$work/shortcut.before"
    run_quiet_uninstall
    assert_eq "uninstaller's exit status while the program runs" 2 "$uninstall_status"
    # Nothing left running that might still remove something.
    wait_until 60 uninstaller_copy_gone || fail "the uninstaller still runs 60 s on"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended during the uninstall"
    assert_eq "files left" "uninstall.exe vandrel-ping.exe" "$(cd "$dir" && echo *)"
    cmp -s "$shipped" "$dir/vandrel-ping.exe" || fail "the installed vandrel-ping.exe has changed"
    cmp -s "$work/shortcut.before" "$shortcut" || fail "the Start-menu shortcut has gone or changed"
    wine reg query "$key" 2>&1 | cmp -s "$work/key.before" - || fail "$key has gone or changed"
    echo "ok: the program, its shortcut and its entry kept while it runs"
}

uninstall_silently() {
    run_quiet_uninstall
    assert_eq "uninstaller's exit status" 0 "$uninstall_status"
    wait_until 60 uninstalled || {
        [[ -e $dir ]] && fail "$win_dir is still there: $(ls -A "$dir")"
        [[ -e $shortcut ]] && fail "the Start-menu shortcut is still there"
        fail "$key is still there"
    }
    echo "ok: $win_dir, the shortcut and the registry key removed"
    wait_until 60 uninstaller_copy_gone || fail "the uninstaller still runs 60 s on"
}

install_silently "$default_dir"
start_installed_program
uninstall_while_running
close_installed_program
uninstall_silently

# Elsewhere: NSIS takes the folder from /D=, last and unquoted.
install_silently 'C:\VandrelPing' '/D=C:\VandrelPing'
uninstall_silently

# The copies are deleted at the next start of Windows, as on a real
# machine: Wine's restart carries out such pending deletions. NSIS then leaves the
# copy's empty folder; a temporary-files clean-up would take it.
wine wineboot -r </dev/null >/dev/null 2>&1 || fail "wineboot -r failed"
wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations >/dev/null 2>&1 && fail "file operations still pending after a restart"
find "$WINEPREFIX/drive_c/users" -path '*/Temp/~nsu*.tmp' -type d -empty -delete
snapshot after
diff -u "$work/before.files" "$work/after.files" || fail "files in drive C: differ from before the install"
for hive in hklm hkcu; do
    diff -u "$work/before.$hive" "$work/after.$hive" >"$work/$hive.diff" ||
        fail "$hive differs from before the install: $(head -n 40 "$work/$hive.diff")"
done
echo "ok: the prefix is as it was before the install"
echo "PASS: installer and zip"
