#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up,
# so that a soak run neither sees nor disturbs the host's ICMP traffic.
# The namespace has no name and ends with the command. Skips (77) without root.
set -euo pipefail
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: needs root for a private network namespace and raw sockets"
    exit 77
fi
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' soak "$@"
