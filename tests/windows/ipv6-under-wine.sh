#!/usr/bin/env bash
# icmp-probe.exe (the raw socket) and service-probe.exe (the ICMPv6 service)
# under Wine with IPv6 destinations, between the namespaces of netns6.sh: a
# live, a silent and a rejecting peer, loopback, a name that only has an
# IPv6 address (from a hosts file), the router's link-local address with its
# zone given by the interface's name, by Wine's name for it and by number,
# and texts that resolve to nothing. As in paths-under-wine.sh, a wineserver
# of a prefix of its own runs inside the client namespace.
#
# Wine 8 carries out no ICMPv6 exchange at all: it refuses ICMPv6 sockets
# with 10043, raw and datagram alike, as root too, and its Icmp6CreateFile
# fails with 120 (not implemented). So every IPv6 destination here gets as
# far as the socket and ends in "Cannot allocate socket.", with no echo
# request on the wire, while texts that name nothing end in the lookup's
# report; the peers themselves are checked with the system's ping. The
# exchanges over the scripted ICMPv6 service are service6-under-wine.sh's.
# usage: ipv6-under-wine.sh PATH/TO/icmp-probe.exe PATH/TO/service-probe.exe PREFIX_FOLDER
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/netns6.sh
source "$here/netns6.sh"

raw_probe=$1
service_probe=$2
prefix=$3
[[ $EUID -eq 0 ]] || skip "network namespaces need root"

# The expected outputs that the cases below name.
# shellcheck disable=SC2034 # read through ${!expected}
refused='exception=EIdInvalidSocket message=Cannot allocate socket.'
# shellcheck disable=SC2034
not_found='exception=EIdSocketError message=Socket Error # 11001\r\n'

ns6_build
ns6_check_peers
index=$(ip -n "$NS6_CLIENT" -o link show vp0 | cut -d: -f1)

# A hosts file for the lookups, bound over the system's in a private mount
# namespace with a files-only lookup, so that no query leaves for DNS. Wine's
# lookup runs in the program's own process, which sees the bound files.
work=$(mktemp -d)
printf '127.0.0.1 localhost\n%s vp-peer6.test\n127.0.0.1 vp-both.test\n::1 vp-both.test\n' \
    "$NS6_LIVE" >"$work/hosts"
printf 'hosts: files\n' >"$work/nsswitch.conf"

in_client() { ip netns exec "$NS6_CLIENT" env WINEPREFIX="$prefix" WINEDEBUG=-all "$@"; }
stop_wine() {
    local rc=$?
    in_client wineserver -k 2>/dev/null || true
    in_client wineserver -w 2>/dev/null || true
    rm -rf "$work"
    ns6_teardown "$rc"
}
trap stop_wine EXIT
mkdir -p "$prefix"
in_client wineserver -p
in_client wine wineboot --init </dev/null >/dev/null 2>&1

probe() { # PROBE HOST: PROBE_OUT, PROBE_ERR, PROBE_RC and SENT, the echo requests it sent
    local before
    before=$(ns6_requests_sent)
    # shellcheck disable=SC2016 # expanded by the inner sh
    run_probe in_client unshare --mount --propagation private sh -c \
        'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec wine "$@"' \
        sh "$work/hosts" "$work/nsswitch.conf" "$1" "$2" 2 500
    PROBE_OUT=$(tr -d '\r' <<<"$PROBE_OUT") # Wine ends lines with CR LF
    PROBE_ERR=$(tr -d '\r' <<<"$PROBE_ERR")
    SENT=$(($(ns6_requests_sent) - before))
}

# name          host                          expected
cases="
live            $NS6_LIVE                     refused
silent          $NS6_SILENT                   refused
rejecting       $NS6_REJECTING                refused
loopback        ::1                           refused
name            vp-peer6.test                 refused
zone_name       $NS6_LINK_LOCAL%vp0           refused
zone_wine_name  $NS6_LINK_LOCAL%ethernet_$index refused
zone_number     $NS6_LINK_LOCAL%$index        refused
zone_unknown    $NS6_LINK_LOCAL%vp9           not_found
unknown_name    vp-nosuch6.test               not_found
"
while read -r name host expected; do
    [[ -n $name ]] || continue
    probe "$raw_probe" "$host"
    assert_eq "$name: icmp-probe.exe" "${!expected}" "$PROBE_OUT"
    assert_eq "$name: exit status" 1 "$PROBE_RC"
    assert_eq "$name: echo requests sent" 0 "$SENT"
    probe "$service_probe" "$host"
    assert_eq "$name: service-probe.exe" "${!expected}" "$PROBE_OUT"
    # Where the IPv6 destination was found, the raw socket was refused and
    # the ICMPv6 service tried; a text that names nothing opens no socket.
    assert_eq "$name: service-probe's report" \
        "raw sockets refused: $([[ $expected == refused ]] && echo 1 || echo 0)" "$PROBE_ERR"
done <<<"$cases"

# A name with an IPv4 address takes the IPv4 path, as it always did, though
# it has an IPv6 one too.
probe "$raw_probe" vp-both.test
check_probe_run 2 outcome=rkEchoReply type=0 from=127.0.0.1 bytes=72 ttl=64 'rtt>=0' seq=+0
echo "PASS: IPv6 destinations under Wine"
