#!/usr/bin/env bash
# icmp-probe's command line and a real exchange over loopback.
# usage: icmp-probe.sh PATH_TO_ICMP_PROBE usage|unresolvable|loopback
set -euo pipefail
# shellcheck source=SCRIPTDIR/probe-checks.sh
source "$(dirname "$0")/probe-checks.sh"

probe=$1
group=$2

check_usage() {
    # Each entry is one argument list, words split on spaces; '' stands for
    # an empty argument. None of them may reach PingOnce.
    local -a bad_args=(
        ""                              # no host at all
        "127.0.0.1 abc"                 # COUNT not a number
        "127.0.0.1 -1"                  # COUNT negative
        "127.0.0.1 ''"                  # COUNT empty
        "127.0.0.1 2147483648"          # COUNT past the 32-bit range
        "127.0.0.1 3 10x"               # TIMEOUT_MS with trailing garbage
        "127.0.0.1 3 1.5"               # TIMEOUT_MS not an integer
        "127.0.0.1 3 1000 extra"        # one argument too many
        "-q"                            # quiet, but no host
        "-q -q 127.0.0.1"               # the option once only
        "127.0.0.1 -q"                  # the option goes first
    )
    local entry word
    local -a args
    for entry in "${bad_args[@]}"; do
        args=()
        for word in $entry; do
            [[ $word == "''" ]] && word=""
            args+=("$word")
        done
        run_probe "$probe" "${args[@]}"
        assert_eq "exit status for [$entry]" 2 "$PROBE_RC"
        assert_eq "stdout for [$entry]" "" "$PROBE_OUT"
        [[ "$PROBE_ERR" == "usage: icmp-probe [-q] HOST [COUNT [TIMEOUT_MS]]"* ]] ||
            fail "stderr for [$entry]: expected the usage text, got [$PROBE_ERR]"
    done

    # Zero exchanges is a valid request; it must finish without touching the
    # network, so it also runs without root.
    run_probe "$probe" 127.0.0.1 0
    check_probe_run 0
}

check_unresolvable() {
    # The system resolver would forward foo.invalid to whatever DNS server the
    # machine uses, and a resolver that cannot be reached answers "try again"
    # (11002) instead of "not found". A private mount and network namespace
    # with a files-only host lookup keeps the query off the network and makes
    # the answer the same on every machine.
    unshare --user --map-root-user --mount --net true 2>/dev/null ||
        skip "cannot create a user namespace here"
    nss=$(mktemp) # global: the EXIT trap runs after this function has returned
    trap 'rm -f "$nss"' EXIT
    printf 'hosts: files\n' >"$nss"
    # shellcheck disable=SC2016 # expanded by the inner sh
    run_probe unshare --user --map-root-user --mount --net \
        sh -c 'mount --bind "$1" /etc/nsswitch.conf && exec "$2" foo.invalid' sh "$nss" "$probe"
    assert_eq "exit status" 1 "$PROBE_RC"
    assert_eq "stdout" 'exception=EIdSocketError message=Socket Error # 11001\r\n' "$PROBE_OUT"
}

check_loopback() {
    [[ $EUID -eq 0 ]] || skip "raw ICMP sockets need root"
    # A fresh network namespace, so that the test sends nothing on the
    # host's own loopback. The raw socket sees each request go out before
    # its reply; the record is the reply's (type 0, the kernel's TTL 64).
    # shellcheck disable=SC2016 # expanded by the inner sh
    run_probe unshare --net sh -c 'ip link set lo up && exec "$0" 127.0.0.1 3 1000' "$probe"
    check_probe_run 3 outcome=rkEchoReply from=127.0.0.1 bytes=72 type=0 ttl=64 seq=+0

    # Quiet: no outcome lines, the same outcomes counted on the closing line.
    run_probe unshare --net sh -c 'ip link set lo up && exec "$0" -q 127.0.0.1 3 1000' "$probe"
    assert_eq "exit status of -q" 0 "$PROBE_RC"
    [[ $PROBE_OUT =~ ^done\ exchanges=3\ elapsed_us=[0-9]+\ rkEchoReply=3\ rkTimedOut=0\ rkUnreachable=0\ rkTtlExceeded=0$ ]] ||
        fail "quiet output: [$PROBE_OUT]"
}

case $group in
usage) check_usage ;;
unresolvable) check_unresolvable ;;
loopback) check_loopback ;;
*) fail "unknown group [$group]" ;;
esac
echo "PASS: icmp-probe $group"
