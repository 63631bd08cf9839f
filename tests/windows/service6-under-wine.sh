#!/usr/bin/env bash
# The ICMPv6 service end to end through the real Windows backend: the
# engine, the datagram stand-in and the backend's ICMPv6 service socket, in
# service-probe.exe (raw sockets refused), over a scripted iphlpapi.dll,
# since Wine 8's Icmp6CreateFile is not implemented. The scripted service
# (ScriptedIcmp6Service.cpp) answers by the destination's last byte and logs
# what it was handed; the records must be those of the raw path but for the
# hop limit, which the ICMPv6 service does not tell (0). No traffic: the
# service is scripted.
# usage: service6-under-wine.sh PATH/TO/service-probe.exe PATH/TO/scripted/iphlpapi.dll
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../tools/probe-checks.sh
source "$here/../tools/probe-checks.sh"

[[ -n ${WINEPREFIX:-} ]] || fail "WINEPREFIX is not set: run through scripts/test-windows"
export WINEDEBUG=-all

# A folder of the program's own beside the scripted library, so that no other
# program finds it; native first for that one library.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/service-probe.exe"
cp "$2" "$work/iphlpapi.dll"
export WINEDLLOVERRIDES=iphlpapi=n
export VP_ICMP6_LOG="$work/calls.log"

probe() { # HOST COUNT: PROBE_OUT, PROBE_ERR, PROBE_RC and CALLS, the service's log of this run
    : >"$VP_ICMP6_LOG"
    run_probe wine "$work/service-probe.exe" "$1" "$2" 500
    PROBE_OUT=$(tr -d '\r' <<<"$PROBE_OUT") # Wine ends lines with CR LF
    PROBE_ERR=$(tr -d '\r' <<<"$PROBE_ERR")
    CALLS=$(tr -d '\r' <"$VP_ICMP6_LOG") # written in text mode
}

# Each exchange is one call of the service, to the address and zone given,
# from whatever source the system picks, with the hop limit of 128 and the
# 44 bytes after the request's header: its stamp, 8 zero bytes and 32 of 0x45.
check_calls() { # COUNT ADDRESS SCOPE
    local -a lines
    mapfile -t lines <<<"$CALLS"
    assert_eq "calls of the service" "$1" "${#lines[@]}"
    local line
    for line in "${lines[@]}"; do
        [[ $line =~ ^to=$2\ scope=$3\ from=::\ family=23\ hops=128\ size=44\ timeout=500\ data=[0-9a-f]{8}0{16}(45){32}$ ]] ||
            fail "the service was handed [$line]"
    done
}

# name       host          count scope expected (the raw path's records, hop limit 0)
cases="
live         2001:db8::2   2     0     outcome=rkEchoReply   type=129 from=2001:db8::2 bytes=92  ttl=0 rtt>=0 seq=+0
silent       2001:db8::3   2     0     outcome=rkTimedOut    type=0   from=0.0.0.0     bytes=0   ttl=0 rtt=0  seq=+1
rejecting    2001:db8::4   2     0     outcome=rkUnreachable type=1   from=2001:db8::4 bytes=140 ttl=0 rtt=-1 seq=+0
hop_limit    2001:db8::5   2     0     outcome=rkTtlExceeded type=3   from=2001:db8::1 bytes=140 ttl=0 rtt=-1 seq=+0
zone         fe80::2%3     1     3     outcome=rkEchoReply   type=129 from=fe80::2     bytes=92  ttl=0 rtt>=0 seq=+0
"
while read -r name host count scope expected; do
    [[ -n $name ]] || continue
    read -r -a rules <<<"$expected"
    probe "$host" "$count"
    check_probe_run "$count" "${rules[@]}"
    check_calls "$count" "${host%\%*}" "$scope"
    assert_eq "$name: service-probe's report" "raw sockets refused: $count" "$PROBE_ERR"
    echo "ok: $name"
done <<<"$cases"

# Packet too big about our short request is passed over, as over the raw
# socket: the service has nothing more, and each exchange times out. A
# failure to send at all is the raw path's report for no route.
probe 2001:db8::6 2
check_probe_run 2 outcome=rkTimedOut type=0 from=0.0.0.0 bytes=0 ttl=0 rtt=0 seq=+1
check_calls 2 2001:db8::6 0
echo "ok: packet too big"
probe 2001:db8::7 2
assert_eq "no route" 'exception=EIdSocketError message=Socket Error # 10051\r\nNetwork is unreachable.' "$PROBE_OUT"
assert_eq "no route: exit status" 1 "$PROBE_RC"
check_calls 1 2001:db8::7 0
echo "PASS: the ICMPv6 service through the Windows backend"
