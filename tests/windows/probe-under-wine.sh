#!/usr/bin/env bash
# icmp-probe.exe over Windows Sockets in Wine: real exchanges on loopback,
# host texts, and the socket library that cannot be loaded.
# usage: probe-under-wine.sh PATH/TO/icmp-probe.exe loopback|host_texts|unloadable
set -euo pipefail
# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "$0")/../support/assert.sh"

probe=$1
group=$2
[[ -n ${WINEPREFIX:-} ]] || fail "WINEPREFIX is not set: run through scripts/test-windows"
export WINEDEBUG=-all

# Wine writes lines with CR LF endings; compare without the CR.
run() { OUT=$(wine "$probe" "$@" 2>/dev/null | tr -d '\r') && RC=0 || RC=$?; }

check_loopback() {
    [[ $EUID -eq 0 ]] || skip "raw ICMP sockets need root"
    run 127.0.0.1 3 1000
    assert_eq "exit status" 0 "$RC"
    local -a lines
    mapfile -t lines <<<"$OUT"
    assert_eq "lines" 4 "${#lines[@]}"
    local i
    for i in 0 1 2; do
        # The raw socket reads our own request first; the outcome is the
        # reply behind it. Under Wine the Linux kernel answers: TTL 64, where
        # Windows itself would send 128.
        [[ ${lines[i]} =~ ^outcome=rkEchoReply\ bytes=72\ from=127\.0\.0\.1\ type=0\ seq=$i\ rtt=[0-9]+\ ttl=64$ ]] ||
            fail "outcome $i: [${lines[i]}]"
    done
    [[ ${lines[3]} =~ ^done\ exchanges=3\ elapsed_us=[0-9]+$ ]] || fail "closing line: [${lines[3]}]"
}

check_host_texts() {
    [[ $EUID -eq 0 ]] || skip "raw ICMP sockets need root"
    local host
    for host in LOCALHOST localhost LocalHost 127.0.0.1 0x7f.0.0.1; do
        run -q "$host" 1 1000
        assert_eq "exit status for $host" 0 "$RC"
        [[ $OUT =~ rkEchoReply=1 ]] || fail "$host: [$OUT]"
    done
    # A name only the hosts file knows, in a private mount namespace with a
    # files-only lookup, so that no query leaves for DNS. Wine's lookup runs
    # in the program's own process, which sees the bound files.
    local work
    work=$(mktemp -d)
    printf '127.0.0.1 localhost\n127.0.0.1 vp-wine-host.test\n' >"$work/hosts"
    printf 'hosts: files\n' >"$work/nsswitch.conf"
    # shellcheck disable=SC2016 # expanded by the inner sh
    OUT=$(unshare --mount --propagation private sh -c \
        'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf && exec wine "$3" -q vp-wine-host.test 1 1000' \
        sh "$work/hosts" "$work/nsswitch.conf" "$probe" 2>/dev/null | tr -d '\r') && RC=0 || RC=$?
    rm -rf "$work"
    assert_eq "exit status for a name from the hosts file" 0 "$RC"
    [[ $OUT =~ rkEchoReply=1 ]] || fail "name from the hosts file: [$OUT]"

    # Names under .invalid never exist (RFC 6761); the lookup says so at once.
    run nosuchhost.invalid 1 1000
    assert_eq "exit status for an unknown host" 1 "$RC"
    assert_eq "unknown host" 'exception=EIdSocketError message=Socket Error # 11001\r\n' "$OUT"
}

check_unloadable() {
    OUT=$(WINEDLLOVERRIDES=wsock32=d wine "$probe" 127.0.0.1 3 2>/dev/null | tr -d '\r') && RC=0 || RC=$?
    assert_eq "exit status" 1 "$RC"
    assert_eq "output" "exception=EIdStackCanNotLoadWinsock message=wsock32.dll could not be loaded." "$OUT"
}

case $group in
loopback) check_loopback ;;
host_texts) check_host_texts ;;
unloadable) check_unloadable ;;
*) fail "unknown group [$group]" ;;
esac
echo "PASS: icmp-probe.exe $group"
