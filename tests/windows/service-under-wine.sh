#!/usr/bin/env bash
# The ICMP service end to end under Wine: service-probe.exe (icmp-probe with
# the raw socket refused, so that the engine falls back to the service)
# beside icmp-probe.exe (the raw socket) between the namespaces of
# tests/net/netns.sh, the client given a route to the peer's network and no
# default route: an answer, a silent peer, host unreachable, and an address
# with no route. Both must give the same records but for the round trip, the
# service must put exactly one echo request on the wire per exchange, and
# service-probe.exe must have been refused a raw socket for each. Last,
# the service asks the live peer and the silent one while the system's ping
# floods that peer. As in paths-under-wine.sh, a wineserver of a prefix of
# its own runs inside the client namespace. (traffic-under-wine.sh runs
# service-probe.exe amid more traffic.)
# usage: service-under-wine.sh PATH/TO/service-probe.exe PATH/TO/icmp-probe.exe PREFIX_FOLDER
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"
# shellcheck source=SCRIPTDIR/../net/netns.sh
source "$here/../net/netns.sh"
# shellcheck source=SCRIPTDIR/../support/echo-counters.sh
source "$here/../support/echo-counters.sh"

service_probe=$1
raw_probe=$2
prefix=$3
[[ $EUID -eq 0 ]] || skip "network namespaces and raw ICMP sockets need root"

# name          host        count timeout_ms expected (as in paths-under-wine.sh)
cases="
reply           10.213.2.2  3     1000       outcome=rkEchoReply   type=0  from=10.213.2.2 bytes=72  ttl=63 rtt>=0 seq=+0
dropped         10.213.2.3  2     500        outcome=rkTimedOut    type=0  from=0.0.0.0    bytes=0   ttl=0  rtt=0  seq=+1
unreachable     10.213.2.4  2     1000       outcome=rkUnreachable type=3  from=10.213.2.4 bytes=100 ttl=63 rtt=-1 seq=+0
"
unroutable=192.0.2.1 # TEST-NET-1: no route to it from the client
no_route='exception=EIdSocketError message=Socket Error # 10051\r\nNetwork is unreachable.'

netns_build
ip -n "$NS_CLIENT" route del default
ip -n "$NS_CLIENT" route add 10.213.2.0/24 via 10.213.1.2
load_echo_counters "$NS_CLIENT"

in_client() { ip netns exec "$NS_CLIENT" env WINEPREFIX="$prefix" WINEDEBUG=-all "$@"; }
flood_pid=
flood_out=
stop_wine() {
    local rc=$?
    if [[ -n $flood_pid ]]; then
        kill -INT "$flood_pid" 2>/dev/null || true
        wait "$flood_pid" 2>/dev/null || true
    fi
    [[ -z $flood_out ]] || rm -f "$flood_out"
    in_client wineserver -k 2>/dev/null || true
    in_client wineserver -w 2>/dev/null || true
    netns_teardown "$rc"
}
trap stop_wine EXIT
mkdir -p "$prefix"
in_client wineserver -p
in_client wine wineboot --init </dev/null >/dev/null 2>&1

# Runs PROBE in the client namespace; leaves the echo requests it put on the
# wire in SENT.
probe_in_client() { # PROBE HOST COUNT TIMEOUT_MS
    local before
    before=$(echo_counted "$NS_CLIENT" out echo-request)
    run_probe in_client wine "$@"
    PROBE_OUT=$(tr -d '\r' <<<"$PROBE_OUT") # Wine ends lines with CR LF
    PROBE_ERR=$(tr -d '\r' <<<"$PROBE_ERR")
    SENT=$(($(echo_counted "$NS_CLIENT" out echo-request) - before))
    printf '%s\n' "$PROBE_OUT"
}

# The records without their round trips, and the closing line without its time.
records() { sed -E 's/ rtt=-?[0-9]+//; s/ elapsed_us=[0-9]+//' <<<"$1"; }

while read -r name host count timeout expected; do
    [[ -n $name ]] || continue
    read -r -a rules <<<"$expected"
    probe_in_client "$raw_probe" "$host" "$count" "$timeout"
    check_probe_run "$count" "${rules[@]}"
    raw_out=$PROBE_OUT
    probe_in_client "$service_probe" "$host" "$count" "$timeout"
    check_probe_run "$count" "${rules[@]}"
    assert_eq "$name: the service's records against the raw socket's" \
        "$(records "$raw_out")" "$(records "$PROBE_OUT")"
    assert_eq "$name: echo requests the service sent" "$count" "$SENT"
    assert_eq "$name: service-probe's report" "raw sockets refused: $count" "$PROBE_ERR"
done <<<"$cases"

for probe in "$raw_probe" "$service_probe"; do
    probe_in_client "$probe" "$unroutable" 2 1000
    assert_eq "no route: exit status of ${probe##*/}" 1 "$PROBE_RC"
    assert_eq "no route: ${probe##*/}" "$no_route" "$PROBE_OUT"
    assert_eq "no route: echo requests ${probe##*/} sent" 0 "$SENT"
done
# The first exchange failed, and with it the run.
assert_eq "no route: service-probe's report" "raw sockets refused: 1" "$PROBE_ERR"

# The flood's replies come from the same peer; each exchange must still end
# on its own answer, and a silent host's on the time-out.
flood_out=$(mktemp)
ip netns exec "$NS_CLIENT" ping -n -q -f -w 60 10.213.2.2 >"$flood_out" 2>&1 &
flood_pid=$!
while (($(echo_counted "$NS_CLIENT" in echo-reply) < 1000)); do
    kill -0 "$flood_pid" 2>/dev/null || fail "the flood ended: $(cat "$flood_out")"
    sleep 0.05
done
probe_in_client "$service_probe" 10.213.2.2 4 1000
check_probe_run 4 outcome=rkEchoReply type=0 from=10.213.2.2 bytes=72 ttl=63 'rtt>=0' seq=+0
probe_in_client "$service_probe" 10.213.2.3 2 500
check_probe_run 2 outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
kill -0 "$flood_pid" 2>/dev/null || fail "the flood ended before the probe: $(cat "$flood_out")"
kill -INT "$flood_pid"
wait "$flood_pid" || true
flood_pid=
echo "ok: beside the flood: $(grep transmitted "$flood_out")"
echo "PASS: service-probe.exe through the ICMP service, as icmp-probe.exe through the raw socket"
