# shellcheck shell=bash
# What the window's benchmarks on Xvfb share: a work folder, a private X
# screen, and a network namespace of their own with only loopback up and
# the nft counters of echo-counters.sh, all removed when the script ends,
# with whatever still runs in the namespace and the process in side_pid.
# Sourced, not run, after the caller has set bench_name (for messages).
# shellcheck disable=SC2154 # bench_name comes from the caller

support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/support" && pwd)
# shellcheck source=SCRIPTDIR/../../tests/support/xvfb.sh
source "$support/xvfb.sh"
# shellcheck source=SCRIPTDIR/../../tests/support/echo-counters.sh
source "$support/echo-counters.sh"

ns="vp-$bench_name-$$-$RANDOM"
work=$(mktemp -d)
xvfb_pid=""
side_pid=""
cleanup() {
    if [[ -n $side_pid ]]; then
        kill -KILL "$side_pid" 2>/dev/null
        wait "$side_pid" 2>/dev/null
    fi
    local left
    mapfile -t left < <(ip netns pids "$ns" 2>/dev/null)
    ((${#left[@]} == 0)) || kill -KILL "${left[@]}" 2>/dev/null
    ip netns delete "$ns" 2>/dev/null
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
die() {
    echo "$bench_name: $*" >&2
    exit 1
}

start_xvfb "$work" || die "no X screen"
ip netns add "$ns" || die "cannot create a network namespace"
ip -n "$ns" link set lo up
load_echo_counters "$ns" || die "cannot load the nft counters"
