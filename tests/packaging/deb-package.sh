#!/usr/bin/env bash
# The Debian package built by `cpack -G DEB`: lintian finds no error in it
# (what else it says is printed), its name, version and architecture,
# dependencies that bring the Qt 6 runtime and setcap, exactly the program,
# its helper in /usr/libexec/vandrel-ping, its manual page, licence,
# changelog and desktop files under /usr, the manual page without a warning
# from man or groff and naming those very files, the licence that of
# LICENSE, nothing setuid, and a postinst that gives the helper, never the
# window, cap_net_raw on configure only where net.ipv4.ping_group_range
# does not admit every ordinary user and the helper's path is root's alone,
# takes away a capability an older install left on the window, says which
# it did and why, and survives a system that cannot keep the capability.
# The postinst runs against stand-in tools only, so nothing on this machine
# changes, in a network namespace of its own whose range the test sets.
#
#   deb-package.sh BUILD_DIR VERSION RESOURCES_SOURCE_DIR
#
# The postinst's cases need root for the namespace: without it they are
# skipped (exit 77) once the package itself has passed.
set -uo pipefail

build=$1 version=$2 resources=$3
source_root=$(cd "$(dirname "$0")/../.." && pwd)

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
# The postinst's cases need the unpacked package in a folder of root's.
tmp=$(scratch_folder)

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

# Debian's own checks of the whole package: any error fails the test; the
# warnings and notes left are printed for whoever reads the test's output.
lintian_args=(--fail-on error --display-info --pedantic)
[[ $EUID -ne 0 ]] || lintian_args+=(--allow-root)
report=$(lintian "${lintian_args[@]}" "$deb" 2>&1)
lintian_rc=$?
printf 'lintian says:\n%s\n' "${report:-(nothing)}"
! grep -q '^E:' <<<"$report" || fail "lintian reports errors (above)"
assert_eq "lintian exit code" 0 "$lintian_rc"

# Files only: dpkg-deb also lists each folder on the way.
listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c failed"
packaged=$(awk '$1 !~ /^d/ {print substr($6, 2)}' <<<"$listing" | LC_ALL=C sort)
assert_eq "packaged files" "/usr/bin/vandrel-ping
/usr/libexec/vandrel-ping/vandrel-ping-helper
/usr/share/applications/vandrel-ping.desktop
/usr/share/doc/vandrel-ping/changelog.gz
/usr/share/doc/vandrel-ping/copyright
/usr/share/icons/hicolor/32x32/apps/vandrel-ping.png
/usr/share/man/man1/vandrel-ping.1.gz
/usr/share/metainfo/org.vandrel.VandrelPing.metainfo.xml" "$packaged"
for file in /usr/bin/vandrel-ping /usr/libexec/vandrel-ping/vandrel-ping-helper; do
    assert_eq "$file mode and owner" "-rwxr-xr-x root/root" \
        "$(awk -v f=".$file" '$6 == f {print $1, $2}' <<<"$listing")"
done
if awk '{print $1}' <<<"$listing" | grep -q '[sS]'; then
    fail "setuid or setgid entries:"$'\n'"$listing"
fi

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
for f in applications/vandrel-ping.desktop metainfo/org.vandrel.VandrelPing.metainfo.xml; do
    cmp -s "$resources/$(basename "$f")" "$tmp/root/usr/share/$f" ||
        fail "packaged $f differs from $resources/$(basename "$f")"
done
echo "ok: desktop entry and metadata are the sources"

# Compressed as Debian wants and reproducibly (gzip -9n): no file name and
# no time in the header, the flag of maximum compression.
doc=$tmp/root/usr/share/doc/vandrel-ping
page=$tmp/root/usr/share/man/man1/vandrel-ping.1.gz
for gz in "$doc/changelog.gz" "$page"; do
    assert_eq "gzip header of ${gz#"$tmp/root"}" " 1f 8b 08 00 00 00 00 00 02 03" \
        "$(od -An -tx1 -N10 "$gz")"
done
zcat "$page" | cmp -s - "$resources/vandrel-ping.1" || fail "packaged manual page differs from its source"
zcat "$doc/changelog.gz" | cmp -s - "$source_root/packaging/debian/changelog" ||
    fail "packaged changelog differs from its source"
echo "ok: manual page and changelog are the sources"

# The changelog's latest entry is this version of this package.
zcat "$doc/changelog.gz" >"$tmp/changelog"
assert_eq "changelog package" "vandrel-ping" "$(dpkg-parsechangelog -l "$tmp/changelog" -S Source)"
assert_eq "changelog version" "$version" "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)"

# The copyright file is in Debian's machine-readable format and carries
# LICENSE's notice and text: the standalone License paragraph, its lines
# indented by one space and its empty lines written as " .".
copyright=$doc/copyright
license=$source_root/LICENSE
assert_eq "copyright format" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$(head -n1 "$copyright")"
assert_eq "copyright holder" "$(sed -n 's/^Copyright (c) //p' "$license")" \
    "$(sed -n 's/^Copyright: //p' "$copyright")"
licence_text=$(awk -v RS= -F'\n' '$1 == "License: MIT" && NF > 1 {
    for (i = 2; i <= NF; i++) print $i
    exit
}' "$copyright" | sed 's/^ //; s/^\.$//')
[[ -n $licence_text && $licence_text == "$(sed -n '/^Permission/,$p' "$license")" ]] ||
    fail "the MIT text in $copyright is not LICENSE's"
echo "ok: the copyright file carries LICENSE's notice and text"

# The manual page: no warning from man (as lintian runs it) or groff, the
# version on its title line is the package's, and its FILES section names
# exactly the files the package installs.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
assert_eq "man --warnings" "" "$warnings"
warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
assert_eq "groff -man -ww warnings" "" "$warnings"
assert_eq "manual page version" "$version" \
    "$(zcat "$page" | sed -n 's/^\.TH .*"Vandrel Ping \([^"]*\)".*/\1/p')"
assert_eq "files the manual page names" "$packaged" \
    "$(zcat "$page" | sed -n '/^\.SH FILES/,/^\.SH /{s/\\-/-/g; s/^\.I \(\/usr\/[^ ]*\)$/\1/p}' |
        LC_ALL=C sort)"

dpkg-deb -e "$deb" "$tmp/control" || fail "dpkg-deb -e failed"
postinst=$tmp/control/postinst
[[ -f $postinst ]] || fail "no postinst in the package"
assert_eq "postinst mode" "755" "$(stat -c %a "$postinst")"
assert_eq "postinst interpreter" "#!/bin/sh" "$(head -n1 "$postinst")"
sh -n "$postinst" || fail "postinst is not valid sh"

[[ $EUID -eq 0 ]] || skip "the postinst's cases run in a network namespace, which needs root"
host_sysctls_before=$(host_sysctls)
ns="vp-postinst-$net_suffix"
netns_add "$ns"
range_is() { ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="$1"; }

# Stand-ins for the tools the postinst calls, logging their arguments.
# PATH holds nothing else but the plain tools it reads files and paths
# with, so the real ones cannot be reached; setcap and getcap, which it
# runs from /usr/sbin whatever PATH says, are bound over the system's in a
# private mount namespace, and PATH holds planted ones that must not run.
# The stand-in setcap keeps what it set in $tmp/caps, one "FILE CAPS" a
# line, which the stand-in getcap shows. The postinst works on the
# unpacked package (DPKG_ROOT), whose folders are root's like the system's.
tools=$tmp/tools sbin=$tmp/sbin
mkdir -p "$tools" "$sbin"
for tool in cat stat readlink dirname cut grep; do
    ln -s "$(command -v "$tool")" "$tools/$tool"
done
stub() { # NAME EXIT_CODE [LOGGED_AS]
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit %s\n' "${3:-$1}" "$tmp" "$2" >"$tools/$1"
    chmod 755 "$tools/$1"
}
# Both in the shell's own words: PATH has no tool to edit a file with.
setcap_exits() { # EXIT_CODE
    # shellcheck disable=SC2016 # expanded by the stand-in
    printf '#!/bin/sh
echo "setcap $*" >>"%s/calls"
[ %s = 0 ] || exit %s
kept=""
if [ -f "%s/caps" ]; then
    while read -r file caps; do
        [ "$file" = "$2" ] || kept="$kept$file $caps\n"
    done <"%s/caps"
fi
[ "$1" = -r ] || kept="$kept$2 ${1%%+ep}=ep\n"
printf %%s "$kept" >"%s/caps"
' "$tmp" "$1" "$1" "$tmp" "$tmp" "$tmp" >"$sbin/setcap"
    chmod 755 "$sbin/setcap"
}
# shellcheck disable=SC2016 # expanded by the stand-in
printf '#!/bin/sh
[ -f "%s/caps" ] || exit 0
while read -r file caps; do
    [ "$file" != "$1" ] || echo "$file $caps"
done <"%s/caps"
' "$tmp" "$tmp" >"$sbin/getcap"
chmod 755 "$sbin/getcap"
stub setcap 0 "planted setcap"
stub getcap 0 "planted getcap"
[[ -e /usr/sbin/setcap && -e /usr/sbin/getcap ]] || skip "no /usr/sbin/setcap to stand in for"
run_postinst() { # ARGS...
    rm -f "$tmp/calls"
    # shellcheck disable=SC2016 # expanded by the inner shell
    out=$(ip netns exec "$ns" unshare --mount --propagation private sh -c \
        'mount --bind "$1" /usr/sbin/setcap && mount --bind "$2" /usr/sbin/getcap &&
         shift 2 && exec "$@"' _ "$sbin/setcap" "$sbin/getcap" \
        env -i PATH="$tools" DPKG_ROOT="$tmp/root" /bin/sh "$postinst" "$@" 2>&1)
    rc=$?
    calls=$(cat "$tmp/calls" 2>/dev/null)
    ! grep -q "^planted" <<<"$calls" || fail "the postinst ran a tool that PATH named first: [$calls]"
}
# The calls of setcap alone.
setcap_calls() { grep "^setcap" <<<"$calls"; }
program=$tmp/root/usr/bin/vandrel-ping
helper=$tmp/root/usr/libexec/vandrel-ping/vandrel-ping-helper
caps() { cat "$tmp/caps" 2>/dev/null; }
expect_line() { # WHAT TEXT
    grep -qF -- "$2" <<<"$out" || fail "$1: no line with [$2] in: [$out]"
}

setcap_exits 0
stub update-desktop-database 0
stub gtk-update-icon-cache 0
for file in "$program" "$helper"; do
    [[ -e $file ]] || fail "postinst names $file, which the package lacks"
done

# Every ordinary group, as /etc/login.defs gives them, may ping where the
# range holds GID_MIN to GID_MAX; one group short at either end is not all.
gid_min=1000 gid_max=60000
while read -r key value _; do
    case $key in
    GID_MIN) gid_min=$value ;;
    GID_MAX) gid_max=$value ;;
    esac
done </etc/login.defs
# RANGE:whether every user may ping (systemd's range, exactly the ordinary
# groups, one short at either end, the kernel's own default).
for row in "0 2147483647:open" "$gid_min $gid_max:open" "$((gid_min + 1)) $gid_max:closed" \
    "$gid_min $((gid_max - 1)):closed" "1 0:closed"; do
    range=${row%:*}
    range_is "$range"
    rm -f "$tmp/caps"
    run_postinst configure ""
    assert_eq "postinst configure exit code, range $range" "0" "$rc"
    if [[ ${row#*:} == open ]]; then
        assert_eq "range $range: setcap calls where every user may ping" "" "$(setcap_calls)"
        expect_line "range $range" "net.ipv4.ping_group_range ($range) lets every user ping \
without a right of its own; $helper gets no capability"
        echo "ok: range $range gives no capability, and says why"
    else
        assert_eq "range $range: setcap calls" "setcap cap_net_raw+ep $helper" "$(setcap_calls)"
        assert_eq "range $range: capabilities" "$helper cap_net_raw=ep" "$(caps)"
        expect_line "range $range" "net.ipv4.ping_group_range ($range) does not admit every \
user; set cap_net_raw on $helper,"
        echo "ok: range $range sets cap_net_raw+ep on the helper, and says why"
    fi
    # Either way the menus and icons learn of the program.
    grep -q "^update-desktop-database" <<<"$calls" || fail "desktop cache not refreshed: [$calls]"
    grep -q "^gtk-update-icon-cache" <<<"$calls" || fail "icon cache not refreshed: [$calls]"
done
echo "ok: postinst refreshes the desktop and icon caches"

# A capability left from before (on the window by an install from before
# the helper, on the helper by a configure while the range was closed) is
# taken away where it is not to be; the window's whatever the range.
# RANGE:the setcap calls:the capabilities afterwards.
for row in "1 0:setcap -r $program|setcap cap_net_raw+ep $helper:$helper cap_net_raw=ep" \
    "0 2147483647:setcap -r $program|setcap -r $helper:"; do
    IFS=: read -r range expected left <<<"$row"
    range_is "$range"
    printf '%s cap_net_raw=ep\n' "$program" "$helper" >"$tmp/caps"
    run_postinst configure ""
    assert_eq "left capabilities, range $range: exit code" "0" "$rc"
    assert_eq "left capabilities, range $range: setcap calls" "${expected//|/$'\n'}" \
        "$(setcap_calls)"
    assert_eq "left capabilities, range $range: capabilities afterwards" "$left" "$(caps)"
    expect_line "left capabilities, range $range" "took away the capability left on $program: \
the window needs none"
done

# The rest where the range admits no one, so that setcap is reached.
range_is "1 0"

# Where someone else could put their own files beside the helper, swap it,
# or keep a link to it, it gets no capability, and loses one it had; the
# sticky bit does not make a folder that others may write to root's own.
# CASE:the folder that refuses it:how it is made so.
usr=$tmp/root/usr
for row in "user's:$usr/libexec:chown $TEST_USER" "shared:$usr:chmod 777" \
    "sticky:$usr/libexec:chmod 1777" "sticky-own:$usr/libexec/vandrel-ping:chmod 1777" \
    "linked:$helper:ln"; do
    IFS=: read -r case folder how <<<"$row"
    before=$(stat -c '%u %a' "$folder")
    case $how in
    chown*) why="$folder is not root's" ;;
    chmod*) why="others may write to $folder" ;;
    ln) why="$helper has 2 links" ;;
    esac
    if [[ $how == ln ]]; then
        ln "$helper" "$tmp/link"
    else
        $how "$folder"
    fi
    echo "$helper cap_net_raw=ep" >"$tmp/caps"
    run_postinst configure ""
    if [[ $how == ln ]]; then rm "$tmp/link"; else
        chown root "$folder" && chmod "${before#* }" "$folder"
    fi
    assert_eq "$case: postinst exit code" "0" "$rc"
    assert_eq "$case: setcap calls" "setcap -r $helper" "$(setcap_calls)"
    assert_eq "$case: capabilities afterwards" "" "$(caps)"
    expect_line "$case" "$helper gets no capability: $why; pings will need root"
    echo "ok: $case: the postinst takes the capability away, and says why"
done

# A file system that keeps no capabilities must not fail the install.
rm -f "$tmp/caps"
setcap_exits 1
run_postinst configure ""
assert_eq "postinst exit code when setcap fails" "0" "$rc"
grep -q "could not set cap_net_raw on $helper; pings will need root" <<<"$out" ||
    fail "no word of the failed setcap: [$out]"
echo "ok: postinst reports a failed setcap and carries on"

# Without the cache tools there is nothing to refresh.
rm "$tools/update-desktop-database" "$tools/gtk-update-icon-cache"
setcap_exits 0
run_postinst configure ""
assert_eq "postinst exit code without cache tools" "0" "$rc"
assert_eq "calls without cache tools" "setcap cap_net_raw+ep $helper" "$calls"

# dpkg calls postinst for unwinding failed operations too; only configure
# installs the program.
rm -f "$tmp/caps"
for action in abort-upgrade abort-remove abort-deconfigure; do
    run_postinst "$action" 1.0.0.0
    assert_eq "postinst $action exit code" "0" "$rc"
    assert_eq "calls on $action" "" "$calls"
done
echo "PASS"
