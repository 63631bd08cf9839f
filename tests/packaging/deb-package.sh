#!/usr/bin/env bash
# The Debian package built by `cpack -G DEB`: its name, version and
# architecture, dependencies that bring the Qt 6 runtime and setcap, exactly
# the program and its desktop files under /usr, nothing setuid, and a
# postinst that gives the program cap_net_raw on configure and survives a
# system that cannot keep the capability. The postinst runs against stand-in
# tools only, so nothing on this machine changes.
#
#   deb-package.sh BUILD_DIR VERSION RESOURCES_SOURCE_DIR
set -uo pipefail

build=$1 version=$2 resources=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"

arch=$(dpkg --print-architecture) || fail "dpkg --print-architecture failed"
out=$(cd "$tmp" && cpack -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" 2>&1) ||
    fail "cpack failed:"$'\n'"$out"
assert_eq "package files" "vandrel-ping_${version}_$arch.deb" "$(cd "$tmp/out" && ls -- *.deb)"
deb=$tmp/out/vandrel-ping_${version}_$arch.deb

field() { dpkg-deb -f "$deb" "$1"; }
assert_eq "Package" "vandrel-ping" "$(field Package)"
assert_eq "Version" "$version" "$(field Version)"
assert_eq "Architecture" "$arch" "$(field Architecture)"
assert_eq "Section" "net" "$(field Section)"
# Package names only, without version constraints or alternatives.
depends=$(field Depends | sed 's/[,|]/\n/g' | sed 's/(.*)//; s/ //g' | LC_ALL=C sort -u)
for p in libqt6widgets6 libqt6gui6 libqt6core6 libcap2-bin fonts-liberation2; do
    grep -qx -- "$p" <<<"$depends" || fail "Depends lacks $p: $(field Depends)"
    echo "ok: Depends has $p"
done

# Files only: dpkg-deb also lists each folder on the way.
listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c failed"
assert_eq "packaged files" "./usr/bin/vandrel-ping
./usr/share/applications/vandrel-ping.desktop
./usr/share/icons/hicolor/32x32/apps/vandrel-ping.png
./usr/share/metainfo/org.vandrel.VandrelPing.metainfo.xml" \
    "$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | LC_ALL=C sort)"
assert_eq "program mode and owner" "-rwxr-xr-x root/root" \
    "$(awk '$6 == "./usr/bin/vandrel-ping" {print $1, $2}' <<<"$listing")"
if awk '{print $1}' <<<"$listing" | grep -q '[sS]'; then
    fail "setuid or setgid entries:"$'\n'"$listing"
fi

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
for f in applications/vandrel-ping.desktop metainfo/org.vandrel.VandrelPing.metainfo.xml; do
    cmp -s "$resources/$(basename "$f")" "$tmp/root/usr/share/$f" ||
        fail "packaged $f differs from $resources/$(basename "$f")"
done
echo "ok: desktop entry and metadata are the sources"

dpkg-deb -e "$deb" "$tmp/control" || fail "dpkg-deb -e failed"
postinst=$tmp/control/postinst
[[ -f $postinst ]] || fail "no postinst in the package"
assert_eq "postinst mode" "755" "$(stat -c %a "$postinst")"
assert_eq "postinst interpreter" "#!/bin/sh" "$(head -n1 "$postinst")"
sh -n "$postinst" || fail "postinst is not valid sh"

# Stand-ins for the tools the postinst calls, logging their arguments.
# PATH holds nothing else, so the real ones cannot be reached; the shell's
# builtins are all the postinst needs besides.
tools=$tmp/tools
mkdir -p "$tools"
stub() { # NAME EXIT_CODE
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit %s\n' "$1" "$tmp" "$2" >"$tools/$1"
    chmod 755 "$tools/$1"
}
run_postinst() { # ARGS...
    rm -f "$tmp/calls"
    out=$(env -i PATH="$tools" /bin/sh "$postinst" "$@" 2>&1)
    rc=$?
    calls=$(cat "$tmp/calls" 2>/dev/null)
}

stub setcap 0
stub update-desktop-database 0
stub gtk-update-icon-cache 0
run_postinst configure ""
assert_eq "postinst configure exit code" "0" "$rc"
grep -qx "setcap cap_net_raw+ep /usr/bin/vandrel-ping" <<<"$calls" ||
    fail "postinst configure did not run setcap on the program; calls: [$calls]"
echo "ok: postinst configure sets cap_net_raw+ep on /usr/bin/vandrel-ping"
[[ -e $tmp/root/usr/bin/vandrel-ping ]] || fail "postinst names a program the package lacks"
grep -q "^update-desktop-database" <<<"$calls" || fail "desktop cache not refreshed: [$calls]"
grep -q "^gtk-update-icon-cache" <<<"$calls" || fail "icon cache not refreshed: [$calls]"
echo "ok: postinst refreshes the desktop and icon caches"

# A file system that keeps no capabilities must not fail the install.
stub setcap 1
run_postinst configure ""
assert_eq "postinst exit code when setcap fails" "0" "$rc"
grep -q "pings will need root" <<<"$out" || fail "no word of the failed setcap: [$out]"
echo "ok: postinst reports a failed setcap and carries on"

# Without the cache tools there is nothing to refresh.
rm "$tools/update-desktop-database" "$tools/gtk-update-icon-cache"
stub setcap 0
run_postinst configure ""
assert_eq "postinst exit code without cache tools" "0" "$rc"
assert_eq "calls without cache tools" "setcap cap_net_raw+ep /usr/bin/vandrel-ping" "$calls"

# dpkg calls postinst for unwinding failed operations too; only configure
# installs the program.
for action in abort-upgrade abort-remove abort-deconfigure; do
    run_postinst "$action" 1.0.0.0
    assert_eq "postinst $action exit code" "0" "$rc"
    assert_eq "calls on $action" "" "$calls"
done
echo "PASS"
