#!/usr/bin/env bash
# The resources of vandrel-ping.exe as Windows reads them: the icon (one
# 32x32 image of 16 colours), the manifest (common controls 6, DPI-aware)
# and the version block (1.0.0.0). Runs in the prefix of scripts/test-windows.
# usage: resources-under-wine.sh vandrel-ping.exe window-inspector.exe
set -euo pipefail
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"
[[ -n ${WINEPREFIX:-} ]] || fail "WINEPREFIX is not set: run through scripts/test-windows"
export WINEDEBUG=-all

out=$(wine "$2" --resources "$1" 2>/dev/null | tr -d '\r')
line() { sed -n "s/^$1 //p" <<<"$out"; }
assert_eq "icon" "entries=1 size=32x32 colours=16 bits=4" "$(line icon)"
assert_eq "manifest" "common-controls-6=1 dpi-aware=1" "$(line manifest)"
assert_eq "version" "file=1.0.0.0 product=1.0.0.0" "$(line version)"
echo "PASS: resources of $(basename "$1")"
