#!/usr/bin/env bash
# One tiny run of each engine benchmark program, to see that it still works;
# the figures themselves come from run.sh. Asserts what each run must print,
# never how long it took.
# usage: smoke.sh CASE BIN_DIR   (CASE: floor, alloc, alloc_lookup, timer, responder)
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/../../tests/support/assert.sh
source "$here/../../tests/support/assert.sh"

case_name=$1
bin=$2
need_root() { [[ $EUID -eq 0 ]] || skip "$1 needs root"; }

case $case_name in
floor)
    need_root "a raw ICMP socket"
    out=$("$bin/floor-echo" 127.0.0.1 3 1000)
    [[ $out =~ ^done\ exchanges=3\ replies=3\ timeouts=0\ elapsed_us=[0-9]+$ ]] ||
        fail "floor-echo printed [$out]"
    echo "ok: $out"
    ;;
alloc)
    rc=0
    out=$("$bin/echo-alloc-count" engine 127.0.0.1 1 3) || rc=$?
    ((rc != 77)) || skip "no ICMP socket of either kind for this user"
    assert_eq "exit status" 0 "$rc"
    [[ $out =~ ^rounds=3\ new=[0-9]+\ malloc=[0-9]+\ answered=3$ ]] ||
        fail "echo-alloc-count printed [$out]"
    echo "ok: $out"
    ;;
alloc_lookup)
    # A numeric host: getaddrinfo answers it without asking any name service.
    out=$("$bin/echo-alloc-count" lookup 127.0.0.1 1 3)
    [[ $out =~ ^rounds=3\ new=0\ malloc=[0-9]+\ answered=3$ ]] ||
        fail "echo-alloc-count lookup printed [$out]"
    echo "ok: $out"
    ;;
timer)
    tmp=$(mktemp)
    trap 'rm -f "$tmp"' EXIT
    out=$("$bin/engine-bench-timer" "$tmp" echo hello)
    [[ $out =~ ^wall_us=[0-9]+\ user_us=[0-9]+\ sys_us=[0-9]+$ ]] ||
        fail "engine-bench-timer printed [$out]"
    assert_eq "the command's output" hello "$(cat "$tmp")"
    rc=0
    "$bin/engine-bench-timer" "$tmp" sh -c 'exit 3' >/dev/null || rc=$?
    assert_eq "the command's exit status passed on" 3 "$rc"
    ;;
responder)
    need_root "a network namespace and a raw ICMP socket"
    # A private network namespace of its own, gone when this process ends;
    # its kernel stays silent so that only the responder answers.
    if [[ ${VP_SMOKE_INSIDE:-} != 1 ]]; then
        VP_SMOKE_INSIDE=1 exec unshare --net bash "$0" "$@"
    fi
    ip link set lo up
    sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    out=$(mktemp)
    trap 'kill "$responder" 2>/dev/null || true; rm -f "$out"' EXIT
    "$bin/delayed-echo-responder" 20 30 >"$out" &
    responder=$!
    for _ in $(seq 100); do
        grep -q '^ready$' "$out" && break
        sleep 0.05
    done
    assert_eq "responder started" ready "$(head -n 1 "$out")"
    reply=$(ping -n -c 1 -W 5 127.0.0.1 | grep -c 'bytes from 127.0.0.1') || true
    assert_eq "echo replies" 1 "$reply"
    kill -TERM "$responder"
    wait "$responder"
    assert_eq "responder's count" answered=1 "$(tail -n 1 "$out")"
    ;;
*) fail "unknown case [$case_name]" ;;
esac
