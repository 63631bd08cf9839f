#!/usr/bin/env bash
# `cmake --install` lays out the program and its desktop files under any
# prefix, and gives the installed program cap_net_raw when it can: as root,
# and only when installing for real. Staged installs (DESTDIR) are left to
# the package's postinst, and a user who cannot set the capability is told
# what pings will need.
#
#   cmake-install.sh BUILD_DIR PACKAGING_INSTALL_SCRIPT CAPABILITY_MODULE
set -uo pipefail

build=$1 install_script=$2 module=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"

expected_files="bin/vandrel-ping
share/applications/vandrel-ping.desktop
share/icons/hicolor/32x32/apps/vandrel-ping.png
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

# A plain install, as whoever runs the tests.
prefix=$tmp/prefix
out=$(env -u DESTDIR cmake --install "$build" --prefix "$prefix" 2>&1) ||
    fail "cmake --install failed:"$'\n'"$out"
assert_eq "installed files" "$expected_files" "$(files_under "$prefix")"
exe=$prefix/bin/vandrel-ping
[[ -x $exe ]] || fail "$exe is not executable"
not_setuid "$exe"
if [[ $(id -u) -eq 0 ]]; then
    expect_line "root install reports the capability" "Set cap_net_raw+ep on $exe" "$out"
    assert_eq "capability of the installed program" "cap_net_raw=ep" "$(caps_of "$exe")"
else
    expect_line "user install explains what pings need" "$need_root_hint" "$out"
    assert_eq "capability of the installed program" "" "$(caps_of "$exe")"
fi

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
    out=$(cd "$user" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
        cmake -DCMAKE_INSTALL_PREFIX="$user/prefix" -P step.cmake 2>&1) ||
        fail "the capability step failed as nobody:"$'\n'"$out"
    expect_line "install as nobody explains what pings need" \
        "not installing as root: $need_root_hint (setcap cap_net_raw+ep $user/prefix/bin/vandrel-ping) $group_hint" \
        "$out"
    assert_eq "capability after the install as nobody" "" \
        "$(caps_of "$user/prefix/bin/vandrel-ping")"
fi
echo "PASS"
