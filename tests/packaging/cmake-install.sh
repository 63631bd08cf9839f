#!/usr/bin/env bash
# `cmake --install` lays out the program, its helper, its manual page,
# licence and changelog, and its desktop files under any prefix, and gives
# the installed helper, and nothing else, cap_net_raw only where it is needed
# and can be had: as root, when installing for real, where
# net.ipv4.ping_group_range does not admit every ordinary user, and where the
# helper and every folder above it are root's and writable by no one else
# (sticky or not) and it has one link; it says which it did and why. The
# window never keeps a capability, not even one an earlier install left. As
# root, the installs run in a network namespace of their own whose range the
# test sets, in a folder of root's (scratch-folder.sh). Staged installs
# (DESTDIR) are left to the package's postinst, and a user who cannot set the
# capability is told what pings will need.
#
#   cmake-install.sh BUILD_DIR PACKAGING_INSTALL_SCRIPT CAPABILITY_MODULE
set -uo pipefail

build=$1 install_script=$2 module=$3

# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"
# shellcheck source=SCRIPTDIR/../support/scratch-folder.sh
source "$(dirname "$0")/../support/scratch-folder.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$(dirname "$0")/../net/netns.sh"
finish() {
    local rc=$1
    rm -rf "$tmp"
    netns_teardown "$rc"
}
trap 'finish $?' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
tmp=$(scratch_folder)

expected_files="bin/vandrel-ping
libexec/vandrel-ping/vandrel-ping-helper
share/applications/vandrel-ping.desktop
share/doc/vandrel-ping/changelog.gz
share/doc/vandrel-ping/copyright
share/icons/hicolor/32x32/apps/vandrel-ping.png
share/man/man1/vandrel-ping.1.gz
share/metainfo/org.vandrel.VandrelPing.metainfo.xml"

files_under() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
caps_of() { getcap "$1" 2>&1 | sed "s:^$1 *::"; }
# Every file under a prefix that carries a capability, with it.
caps_under() { getcap -r "$1" 2>/dev/null | LC_ALL=C sort; }
not_setuid() {
    [[ ! -u $1 && ! -g $1 ]] || fail "$1 is setuid or setgid: $(stat -c %A "$1")"
    echo "ok: $1 is neither setuid nor setgid"
}
expect_line() { # WHAT TEXT OUTPUT
    grep -qF -- "$2" <<<"$3" || fail "$1: no line with [$2] in:"$'\n'"$3"
    echo "ok: $1"
}
need_root_hint="pings will need root or the raw-network capability on the helper"
group_hint="unless net.ipv4.ping_group_range admits the user"

# A plain install, as whoever runs the tests; as root, where the range is
# closed (the kernel's own default), then open (systemd's).
install_to() { # PREFIX [NAMESPACE]
    local -a in_ns=()
    [[ -z ${2:-} ]] || in_ns=(ip netns exec "$2")
    out=$("${in_ns[@]}" env -u DESTDIR cmake --install "$build" --prefix "$1" 2>&1) ||
        fail "cmake --install failed:"$'\n'"$out"
}
prefix=$tmp/prefix
exe=$prefix/bin/vandrel-ping
helper_in() { echo "$1/libexec/vandrel-ping/vandrel-ping-helper"; }
helper=$(helper_in "$prefix")
if [[ $(id -u) -eq 0 ]]; then
    host_sysctls_before=$(host_sysctls)
    ns="vp-install-$net_suffix"
    netns_add "$ns"
    range_is() { ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="$1"; }
    range_is "1 0"
    install_to "$prefix" "$ns"
    expect_line "root install where the range is closed reports the capability and why" \
        "Set cap_net_raw+ep on $helper: net.ipv4.ping_group_range (1 0) does not admit every user" \
        "$out"
    assert_eq "capabilities where the range is closed: the helper's alone" \
        "$helper cap_net_raw=ep" "$(caps_under "$prefix")"
    assert_eq "helper's owner and mode" "0 755" "$(stat -c '%u %a' "$helper")"

    range_is "0 2147483647"
    open_said() { # PROGRAM
        echo "net.ipv4.ping_group_range (0 2147483647) lets every user ping without a right of \
its own: $1 gets no capability"
    }
    install_to "$tmp/open" "$ns"
    expect_line "root install where the range is open says why it gives nothing" \
        "$(open_said "$(helper_in "$tmp/open")")" "$out"
    assert_eq "capabilities where the range is open" "" "$(caps_under "$tmp/open")"
    # Again over the first install, whose helper is up to date and keeps the
    # capability unless the install takes it away.
    install_to "$prefix" "$ns"
    expect_line "reinstall where the range is open says why it gives nothing" \
        "$(open_said "$helper")" "$out"
    assert_eq "capabilities after a reinstall where the range is open" "" "$(caps_under "$prefix")"

    # An install from before the helper gave the window the capability; an
    # install over it takes that away, whatever the range, and says so.
    # RANGE:what carries a capability afterwards.
    for row in "1 0:$helper cap_net_raw=ep" "0 2147483647:"; do
        range_is "${row%%:*}"
        setcap cap_net_raw+ep "$exe" || fail "cannot give the window a capability to take away"
        install_to "$prefix" "$ns"
        expect_line "reinstall, range ${row%%:*}, says it took the window's capability" \
            "Took away the capability an earlier install left on $exe: the window needs none" \
            "$out"
        assert_eq "capabilities after a reinstall over a window with one, range ${row%%:*}" \
            "${row#*:}" "$(caps_under "$prefix")"
    done

    # Where someone else could put their own files beside the helper, swap
    # it, or keep a link to it, it gets no capability, and loses one it had.
    # A folder that others may write to does not count as root's own for
    # having the sticky bit, neither as the prefix nor as the helper's own.
    range_is "1 0"
    refused_said() { # HELPER WHY
        echo "$1 gets no capability: $2; pings will need root unless net.ipv4.ping_group_range \
admits the user"
    }
    # CASE:the folder that refuses it, with its owner or mode.
    for row in "users:$tmp/users" "shared:$tmp/shared:777" "sticky:$tmp/sticky:1777" \
        "sticky-own:$tmp/sticky-own/libexec/vandrel-ping:1777"; do
        IFS=: read -r case folder mode <<<"$row"
        if [[ -z $mode ]]; then
            owner=$(id -u "$TEST_USER") mode=755
            install -d -m "$mode" -o "$TEST_USER" -g "$TEST_GROUP" "$folder"
            why="$folder is not root's"
        else
            owner=0
            install -d -m "$mode" "$folder"
            why="others may write to $folder"
        fi
        install_to "$tmp/$case" "$ns"
        # Else the case would be one of a folder of root's own.
        assert_eq "$case: the folder's owner and mode after the install" "$owner $mode" \
            "$(stat -c '%u %a' "$folder")"
        expect_line "root install, $case, says why it sets nothing" \
            "$(refused_said "$(helper_in "$tmp/$case")" "$why")" "$out"
        assert_eq "capabilities in the folder $case" "" "$(caps_under "$tmp/$case")"
    done
    install_to "$prefix" "$ns"
    assert_eq "capability before a second link" "cap_net_raw=ep" "$(caps_of "$helper")"
    ln "$helper" "$tmp/link"
    install_to "$prefix" "$ns"
    expect_line "reinstall with a second link to the helper says why it takes the capability" \
        "$(refused_said "$helper" "$helper has 2 links")" "$out"
    assert_eq "capabilities with a second link" "" "$(caps_under "$prefix")"
    rm "$tmp/link"

    # setcap, getcap and id are the system's own, whatever PATH names first;
    # and the capability is reported only once getcap shows it.
    mkdir "$tmp/planted"
    for tool in setcap getcap id; do
        printf '#!/bin/sh\ntouch "%s/%s-ran"\n' "$tmp" "$tool" >"$tmp/planted/$tool"
        chmod 755 "$tmp/planted/$tool"
    done
    out=$(PATH="$tmp/planted:$PATH" ip netns exec "$ns" env -u DESTDIR cmake --install "$build" \
        --prefix "$prefix" 2>&1) || fail "cmake --install failed:"$'\n'"$out"
    for tool in setcap getcap id; do
        [[ ! -e $tmp/$tool-ran ]] || fail "the install ran the $tool that PATH named first"
    done
    expect_line "install with planted tools in PATH sets the capability" \
        "Set cap_net_raw+ep on $helper:" "$out"
    assert_eq "capabilities with planted tools in PATH" "$helper cap_net_raw=ep" \
        "$(caps_under "$prefix")"
else
    # The host's own range decides which of the two it says.
    install_to "$prefix"
    grep -qF -e "$need_root_hint" -e "lets every user ping without a right of its own" <<<"$out" ||
        fail "user install says neither what pings need nor that they need nothing: $out"
    echo "ok: user install says what pings need"
    assert_eq "capabilities of the install" "" "$(caps_under "$prefix")"
fi
assert_eq "installed files" "$expected_files" "$(files_under "$prefix")"
for file in "$exe" "$helper"; do
    [[ -x $file ]] || fail "$file is not executable"
    not_setuid "$file"
done

# A staged install: the capability would be lost on the way to the real
# location, so it must not be set, whoever installs.
stage=$tmp/stage
out=$(DESTDIR=$stage cmake --install "$build" --prefix /usr 2>&1) ||
    fail "cmake --install with DESTDIR failed:"$'\n'"$out"
assert_eq "staged files" "$expected_files" "$(files_under "$stage/usr")"
expect_line "staged install leaves the capability to the package" \
    "capability not set; once installed, $need_root_hint (setcap cap_net_raw+ep \
/usr/libexec/vandrel-ping/vandrel-ping-helper) $group_hint" \
    "$out"
assert_eq "capabilities of the staged install" "" "$(caps_under "$stage")"
not_setuid "$stage/usr/bin/vandrel-ping"
not_setuid "$(helper_in "$stage/usr")"

# Run as root, the tests would otherwise never see an ordinary user's
# install: repeat the capability step as nobody, on a copy of the program
# and its helper that nobody owns (cp drops the root install's capability).
# The step's files are copied too, as nobody may not be able to read the
# build tree.
if [[ $(id -u) -eq 0 ]]; then
    user=$tmp/user
    mkdir -p "$user/prefix/bin" "$(dirname "$(helper_in "$user/prefix")")"
    cp "$exe" "$user/prefix/bin/"
    cp "$helper" "$(helper_in "$user/prefix")"
    cp "$module" "$user/"
    sed "s|$module|$user/$(basename "$module")|" "$install_script" >"$user/step.cmake"
    grep -qF "$user/$(basename "$module")" "$user/step.cmake" ||
        fail "$install_script does not include $module"
    chown -R nobody:nogroup "$user"
    range_is "1 0"
    out=$(cd "$user" && ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups \
        cmake -DCMAKE_INSTALL_PREFIX="$user/prefix" -P step.cmake 2>&1) ||
        fail "the capability step failed as nobody:"$'\n'"$out"
    expect_line "install as nobody explains what pings need" \
        "not installing as root: $need_root_hint (setcap cap_net_raw+ep $(helper_in "$user/prefix")) \
$group_hint" "$out"
    assert_eq "capabilities after the install as nobody" "" "$(caps_under "$user/prefix")"
fi
echo "PASS"
