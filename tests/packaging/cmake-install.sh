#!/usr/bin/env bash
# `cmake --install` lays out the program, its manual page, licence and
# changelog, and its desktop files under any prefix, and gives the installed
# program cap_net_raw only where it is needed and can be had: as root, when
# installing for real, and where net.ipv4.ping_group_range does not admit
# every ordinary user; it says which it did and why. As root, the installs
# run in a network namespace of their own whose range the test sets. Staged
# installs (DESTDIR) are left to the package's postinst, and a user who
# cannot set the capability is told what pings will need.
#
#   cmake-install.sh BUILD_DIR PACKAGING_INSTALL_SCRIPT CAPABILITY_MODULE
set -uo pipefail

build=$1 install_script=$2 module=$3
tmp=$(mktemp -d)

# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"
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

expected_files="bin/vandrel-ping
share/applications/vandrel-ping.desktop
share/doc/vandrel-ping/changelog.gz
share/doc/vandrel-ping/copyright
share/icons/hicolor/32x32/apps/vandrel-ping.png
share/man/man1/vandrel-ping.1.gz
share/metainfo/org.vandrel.VandrelPing.metainfo.xml"

files_under() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
caps_of() { getcap "$1" 2>&1 | sed "s:^$1 *::"; }
not_setuid() {
    [[ ! -u $1 && ! -g $1 ]] || fail "$1 is setuid or setgid: $(stat -c %A "$1")"
    echo "ok: $1 is neither setuid nor setgid"
}
expect_line() { # WHAT TEXT OUTPUT
    grep -qF -- "$2" <<<"$3" || fail "$1: no line with [$2] in:"$'\n'"$3"
    echo "ok: $1"
}
need_root_hint="pings will need root or the raw-network capability"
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
if [[ $(id -u) -eq 0 ]]; then
    host_sysctls_before=$(host_sysctls)
    ns="vp-install-$net_suffix"
    netns_add "$ns"
    range_is() { ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="$1"; }
    range_is "1 0"
    install_to "$prefix" "$ns"
    expect_line "root install where the range is closed reports the capability and why" \
        "Set cap_net_raw+ep on $exe: net.ipv4.ping_group_range (1 0) does not admit every user" \
        "$out"
    assert_eq "capability where the range is closed" "cap_net_raw=ep" "$(caps_of "$exe")"

    range_is "0 2147483647"
    open_said() { # PROGRAM
        echo "net.ipv4.ping_group_range (0 2147483647) lets every user ping without a right of \
its own: $1 gets no capability"
    }
    install_to "$tmp/open" "$ns"
    expect_line "root install where the range is open says why it gives nothing" \
        "$(open_said "$tmp/open/bin/vandrel-ping")" "$out"
    assert_eq "capability where the range is open" "" "$(caps_of "$tmp/open/bin/vandrel-ping")"
    # Again over the first install, whose program is up to date and keeps
    # the capability unless the install takes it away.
    install_to "$prefix" "$ns"
    expect_line "reinstall where the range is open says why it gives nothing" \
        "$(open_said "$exe")" "$out"
    assert_eq "capability after a reinstall where the range is open" "" "$(caps_of "$exe")"

    # Where someone else could put code beside the program, swap it, or keep
    # a link to it, the program gets no capability, and loses one it had.
    range_is "1 0"
    refused_said() { # PROGRAM WHY
        echo "$1 gets no capability: $2; pings will need root unless net.ipv4.ping_group_range \
admits the user"
    }
    install -d -o "$TEST_USER" -g "$TEST_GROUP" "$tmp/users"
    install -d -m 777 "$tmp/shared"
    for case in users shared; do
        install_to "$tmp/$case" "$ns"
        why="$tmp/$case is not root's"
        [[ $case == users ]] || why="others may write to $tmp/$case"
        expect_line "root install into a folder $case says why it sets nothing" \
            "$(refused_said "$tmp/$case/bin/vandrel-ping" "$why")" "$out"
        assert_eq "capability in the folder $case" "" "$(caps_of "$tmp/$case/bin/vandrel-ping")"
    done
    install_to "$prefix" "$ns"
    assert_eq "capability before a second link" "cap_net_raw=ep" "$(caps_of "$exe")"
    ln "$exe" "$tmp/link"
    install_to "$prefix" "$ns"
    expect_line "reinstall with a second link to the program says why it takes the capability" \
        "$(refused_said "$exe" "$exe has 2 links")" "$out"
    assert_eq "capability with a second link" "" "$(caps_of "$exe")"
    rm "$tmp/link"

    # setcap and getcap are the system's own, whatever PATH names first; and
    # the capability is reported only once getcap shows it.
    mkdir "$tmp/planted"
    for tool in setcap getcap; do
        printf '#!/bin/sh\ntouch "%s/%s-ran"\n' "$tmp" "$tool" >"$tmp/planted/$tool"
        chmod 755 "$tmp/planted/$tool"
    done
    out=$(PATH="$tmp/planted:$PATH" ip netns exec "$ns" env -u DESTDIR cmake --install "$build" \
        --prefix "$prefix" 2>&1) || fail "cmake --install failed:"$'\n'"$out"
    for tool in setcap getcap; do
        [[ ! -e $tmp/$tool-ran ]] || fail "the install ran the $tool that PATH named first"
    done
    expect_line "install with planted tools in PATH sets the capability" \
        "Set cap_net_raw+ep on $exe:" "$out"
    assert_eq "capability with planted tools in PATH" "cap_net_raw=ep" "$(caps_of "$exe")"
else
    # The host's own range decides which of the two it says.
    install_to "$prefix"
    grep -qF -e "$need_root_hint" -e "lets every user ping without a right of its own" <<<"$out" ||
        fail "user install says neither what pings need nor that they need nothing: $out"
    echo "ok: user install says what pings need"
    assert_eq "capability of the installed program" "" "$(caps_of "$exe")"
fi
assert_eq "installed files" "$expected_files" "$(files_under "$prefix")"
[[ -x $exe ]] || fail "$exe is not executable"
not_setuid "$exe"

# A staged install: the capability would be lost on the way to the real
# location, so it must not be set, whoever installs.
stage=$tmp/stage
out=$(DESTDIR=$stage cmake --install "$build" --prefix /usr 2>&1) ||
    fail "cmake --install with DESTDIR failed:"$'\n'"$out"
assert_eq "staged files" "$expected_files" "$(files_under "$stage/usr")"
expect_line "staged install leaves the capability to the package" \
    "capability not set; once installed, $need_root_hint (setcap cap_net_raw+ep /usr/bin/vandrel-ping) $group_hint" \
    "$out"
assert_eq "capability of the staged program" "" "$(caps_of "$stage/usr/bin/vandrel-ping")"
not_setuid "$stage/usr/bin/vandrel-ping"

# Run as root, the tests would otherwise never see an ordinary user's
# install: repeat the capability step as nobody, on a copy of the program
# that nobody owns (cp drops the root install's capability). The step's
# files are copied too, as nobody may not be able to read the build tree.
if [[ $(id -u) -eq 0 ]]; then
    user=$tmp/user
    mkdir -p "$user/prefix/bin"
    cp "$exe" "$user/prefix/bin/"
    cp "$module" "$user/"
    sed "s|$module|$user/$(basename "$module")|" "$install_script" >"$user/step.cmake"
    grep -qF "$user/$(basename "$module")" "$user/step.cmake" ||
        fail "$install_script does not include $module"
    chown -R nobody:nogroup "$user"
    chmod 755 "$tmp"
    range_is "1 0"
    out=$(cd "$user" && ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups \
        cmake -DCMAKE_INSTALL_PREFIX="$user/prefix" -P step.cmake 2>&1) ||
        fail "the capability step failed as nobody:"$'\n'"$out"
    expect_line "install as nobody explains what pings need" \
        "not installing as root: $need_root_hint (setcap cap_net_raw+ep $user/prefix/bin/vandrel-ping) $group_hint" \
        "$out"
    assert_eq "capability after the install as nobody" "" \
        "$(caps_of "$user/prefix/bin/vandrel-ping")"
fi
echo "PASS"
