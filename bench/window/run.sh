#!/usr/bin/env bash
# The window's figures, each measured side by side with its reference in one
# run, interleaved round by round:
#   3  a counted run of 1000 exchanges to 127.0.0.1 started with the real
#      window's Ping button, against TIdIcmpClient::PingOnce alone; and how
#      many exchanges a Stop pressed during a continuous run lets through
#   3b a continuous run in the real program on Xvfb against the engine
#      alone (icmp-probe), exchanges counted by the kernel
#   3c the processor time of the real program on Xvfb through ten 5000 ms
#      waits for a silent host, beyond the engine's beside it
#   5  process start to the first painted frame, and peak memory, of the
#      program's own start-up against a minimal Qt window
# All but 3b on the offscreen platform. Builds nothing.
#
#   bench/window/run.sh BUILD_DIR        (executables in BUILD_DIR/bin)
#
# Prints ROW lines on stdout, everything else on stderr.
set -euo pipefail

bin=${1:?usage: run.sh BUILD_DIR}/bin
for exe in bench-window-run bench-window-startup bench-window-minimal bench-window-launch; do
    [[ -x $bin/$exe ]] || { echo "run.sh: $bin/$exe is missing; build first" >&2; exit 1; }
done

export QT_QPA_PLATFORM=offscreen
# Qt warns on every start without it; a private folder keeps stderr quiet.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

echo "window: run of 1000 exchanges against the engine (9 rounds), then Stop presses" >&2
rc=0
"$bin/bench-window-run" 1000 9 5 || rc=$?
if ((rc == 77)); then
    echo "window: no raw socket here (needs root or cap_net_raw); figure 3 not measured" >&2
    echo "ROW|3 window run / engine, 1000 x 127.0.0.1|not measured|not measured|-|<= 1.25|fail"
elif ((rc != 0)); then
    exit "$rc"
fi

echo "window: continuous runs on Xvfb against the engine alone (3 rounds)" >&2
(
    # Its own X server and namespace: not the offscreen platform.
    unset QT_QPA_PLATFORM
    "$(dirname "$0")/xvfb-continuous.sh" "$bin" 3 3
) || exit 1

echo "window: processor time through ten 5000 ms silent waits on Xvfb, engine beside" >&2
(
    unset QT_QPA_PLATFORM
    "$(dirname "$0")/xvfb-silent-wait.sh" "$bin" 10 5000
) || exit 1

echo "window: start-up and peak memory against a minimal Qt window (11 rounds)" >&2
"$bin/bench-window-launch" 11 "$bin/bench-window-startup" "$bin/bench-window-minimal"
