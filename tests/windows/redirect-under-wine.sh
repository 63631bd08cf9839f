#!/usr/bin/env bash
# A real ICMP redirect (netns_build_redirecting of tests/net/netns.sh) under
# Wine, over the raw socket (icmp-probe.exe) and through the ICMP service
# (service-probe.exe): each exchange still takes the peer's answer, as on
# Linux. A wineserver of a prefix of its own runs inside the client's
# namespace.
# usage: redirect-under-wine.sh ICMP_PROBE_EXE SERVICE_PROBE_EXE PREFIX_FOLDER
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"

raw_probe=$1
service_probe=$2
prefix=$3
[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMP sockets need root"

in_client() { ip netns exec "$NS_REDIRECTED" env WINEPREFIX="$prefix" WINEDEBUG=-all "$@"; }
finish() {
    local rc=$?
    in_client wineserver -k 2>/dev/null || true
    in_client wineserver -w 2>/dev/null || true
    netns_teardown "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
host_sysctls_before=$(host_sysctls)
netns_build_redirecting
mkdir -p "$prefix"
in_client wineserver -p
in_client wine wineboot --init </dev/null >/dev/null 2>&1

for probe in "$raw_probe" "$service_probe"; do
    before=$(netns_redirects_counted)
    run_probe in_client wine "$probe" 10.213.8.2 4 1000
    PROBE_OUT=$(tr -d '\r' <<<"$PROBE_OUT") # Wine ends lines with CR LF
    check_probe_run 4 outcome=rkEchoReply type=0 from=10.213.8.2 bytes=72 ttl=63 seq=+0 \
        'rtt>=0' 'rtt<=1000'
    # The router spaces its redirects out: wait until it sends one again.
    (($(netns_redirects_counted) > before)) || fail "${probe##*/}: no redirect reached the client"
    sleep 1
    echo "ok: ${probe##*/}: 4 replies of 4 through a redirect"
done
echo "PASS: a redirect under Wine"
