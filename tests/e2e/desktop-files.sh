#!/usr/bin/env bash
# The files that put Vandrel Ping into desktop menus and software centres,
# and the converted icons: both validators must accept the sources without
# a single remark, the files must agree with each other and with the build,
# and an install must lay them out where desktops look for them.
#
#   desktop-files.sh RESOURCES_SOURCE_DIR BUILD_DIR VERSION EXE_NAME
set -uo pipefail

src=$1 build=$2 version=$3 exe=$4
desktop=$src/vandrel-ping.desktop
metainfo=$(echo "$src"/*.metainfo.xml)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"

# desktop-file-validate exits 0 on warnings and hints; they count here too.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
assert_eq "desktop-file-validate remarks" "" "$out"
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli rejects $metainfo"

key() { sed -n "s/^$1=//p" "$desktop"; }
assert_eq "Exec" "$exe" "$(key Exec)"
assert_eq "launchable" "$(basename "$desktop")" \
    "$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")"
assert_eq "metainfo file name" "$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo").metainfo.xml" \
    "$(basename "$metainfo")"
assert_eq "release version" "$version" \
    "$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo")"

cmake --install "$build" --component desktop --prefix "$prefix" >/dev/null ||
    fail "cmake --install of the desktop files failed"
share=$prefix/share
for f in "applications/$(basename "$desktop")" "metainfo/$(basename "$metainfo")"; do
    cmp -s "$src/$(basename "$f")" "$share/$f" || fail "$share/$f is missing or differs"
done
assert_eq "installed icon" "PNG 32x32" \
    "$(identify -format '%m %wx%h' "$share/icons/hicolor/32x32/apps/$(key Icon).png" 2>&1)"

echo "PASS"
