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
