# shellcheck shell=bash
# Which of a process's descriptors are raw sockets. Sourced, not run.

# raw_inodes NAMESPACE PID: the socket inodes of PID that are raw sockets of
# NAMESPACE (IPv4 or IPv6), one per line; nothing when it holds none.
raw_inodes() {
    local inodes
    # shellcheck disable=SC2016 # awk's own field
    inodes=$(ip netns exec "$1" awk 'FNR > 1 { print $10 }' /proc/net/raw /proc/net/raw6)
    find "/proc/$2/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null |
        sed 's/^socket:\[\(.*\)\]$/\1/' | grep -Fxf <(printf '%s\n' "$inodes") || true
}

# raw_only_in_helper NAMESPACE PID SAMPLES WHAT: samples PID and its helper
# (its child) every 50 ms; fails (assert.sh) as soon as PID holds a raw
# socket, and unless the helper held one at some sample.
raw_only_in_helper() {
    local ns=$1 pid=$2 samples=$3 what=$4 helper in_program seen_helper=0
    for _ in $(seq "$samples"); do
        sleep 0.05
        helper=$(pgrep -P "$pid" || true)
        [[ -z $helper ]] || [[ -z $(raw_inodes "$ns" "$helper") ]] || seen_helper=1
        in_program=$(raw_inodes "$ns" "$pid")
        [[ -z $in_program ]] || fail "raw socket in the program's process during $what: $in_program"
    done
    assert_eq "the helper holds raw sockets during $what" 1 "$seen_helper"
}
