#!/usr/bin/env bash
# icmp-probe.exe under Wine between the network namespaces of the Linux tests
# (tests/net/netns.sh): an answer, a silent peer, host unreachable and TTL
# exceeded from the router. Wine makes its sockets inside its wineserver, so
# a wineserver of a prefix of its own runs inside the client namespace, and
# is ended before the namespaces are removed.
# usage: paths-under-wine.sh PATH/TO/icmp-probe.exe PREFIX_FOLDER
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"

probe=$1
prefix=$2
[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMP sockets need root"

# name          host        count timeout_ms expected (as in tests/net/echo-paths.sh)
cases="
reply           10.213.2.2  3     1000       outcome=rkEchoReply   type=0  from=10.213.2.2 bytes=72  ttl=63 rtt>=0 seq=+0
dropped         10.213.2.3  2     500        outcome=rkTimedOut    type=0  from=0.0.0.0    bytes=0   ttl=0  rtt=0  seq=+1
unreachable     10.213.2.4  2     1000       outcome=rkUnreachable type=3  from=10.213.2.4 bytes=100 ttl=63 rtt=-1 seq=+0
ttl_exceeded    10.213.2.5  2     1000       outcome=rkTtlExceeded type=11 from=10.213.1.2 bytes=100 ttl=64 rtt=-1 seq=+0
"

netns_build
in_client() { ip netns exec "$NS_CLIENT" env WINEPREFIX="$prefix" WINEDEBUG=-all "$@"; }
stop_wine() {
    local rc=$?
    in_client wineserver -k 2>/dev/null || true
    in_client wineserver -w 2>/dev/null || true
    netns_teardown "$rc"
}
trap stop_wine EXIT
mkdir -p "$prefix"
in_client wineserver -p
in_client wine wineboot --init </dev/null >/dev/null 2>&1

while read -r name host count timeout expected; do
    [[ -n $name ]] || continue
    run_probe in_client wine "$probe" "$host" "$count" "$timeout"
    PROBE_OUT=$(tr -d '\r' <<<"$PROBE_OUT")
    read -r -a rules <<<"$expected"
    check_probe_run "$count" "${rules[@]}"
    echo "ok: $name"
done <<<"$cases"
echo "PASS: icmp-probe.exe between namespaces"
