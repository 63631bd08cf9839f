#!/usr/bin/env bash
# Figure 3b: a continuous run in the real program on a real X server (Xvfb),
# against the engine alone (icmp-probe), both pinging 127.0.0.1 inside a
# network namespace of their own whose nftables counter sees every echo
# request. Each side runs for a few seconds; the kernel's count over a fixed
# stretch of that time gives its exchanges per second. Interleaved rounds,
# medians.
#
#   xvfb-continuous.sh BIN_DIR [ROUNDS [SECONDS]]      defaults 3 and 3
#
# Prints one ROW line on stdout; needs root (namespace, raw socket).
set -uo pipefail

bin=${1:?usage: xvfb-continuous.sh BIN_DIR [ROUNDS [SECONDS]]}
rounds=${2:-3}
span=${3:-3}
row_name="3b continuous run on Xvfb / engine, 127.0.0.1, kernel-counted"
if [[ $(id -u) -ne 0 ]]; then
    echo "xvfb-continuous: needs root; not measured" >&2
    echo "ROW|$row_name|not measured|not measured|-|<= 1.25|fail"
    exit 0
fi

bench_name=xvfb-continuous
# shellcheck source=SCRIPTDIR/xvfb-netns.sh
source "$(dirname "$0")/xvfb-netns.sh"
requests() { echo_counted "$ns" out echo-request; }
now_ns() { date +%s%N; }

# Exchanges per second over SPAN seconds, after one second of warming up.
rate() {
    sleep 1
    local c0 t0 c1 t1
    c0=$(requests) t0=$(now_ns)
    sleep "$span"
    c1=$(requests) t1=$(now_ns)
    echo "$(((c1 - c0) * 1000000000 / (t1 - t0)))"
}

window_rate() {
    runtime=$(mktemp -d -p "$work")
    ip netns exec "$ns" env XDG_RUNTIME_DIR="$runtime" "$bin/vandrel-ping" >"$work/app.log" 2>&1 &
    side_pid=$!
    local window
    window=$(timeout 30 xdotool search --sync --onlyvisible --all --pid "$side_pid" \
        --name '^Vandrel Ping v1\.0$' | head -n1)
    [[ -n $window ]] || die "the window did not appear"
    xdotool windowfocus --sync "$window" || die "cannot focus the window"
    # From the address box five tabs reach the check box: tick it, then
    # Enter starts a continuous run.
    xdotool key --delay 20 Tab Tab Tab Tab Tab space Return
    local r
    r=$(rate)
    # Enter stops the run, Alt+E ends the program.
    xdotool key --delay 50 Return alt+e
    wait_until 15 bash -c "! kill -0 $side_pid 2>/dev/null || grep -q '^State:.*Z' /proc/$side_pid/status" ||
        die "the program did not end"
    wait "$side_pid"
    side_pid=""
    echo "$r"
}

engine_rate() {
    ip netns exec "$ns" "$bin/icmp-probe" -q 127.0.0.1 2000000000 1000 >"$work/probe.log" 2>&1 &
    side_pid=$!
    local r
    r=$(rate)
    kill "$side_pid"
    wait "$side_pid" 2>/dev/null
    side_pid=""
    echo "$r"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

: >"$work/window"
: >"$work/engine"
: >"$work/ratios"
for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then
        w=$(window_rate) && e=$(engine_rate) || exit 1
    else
        e=$(engine_rate) && w=$(window_rate) || exit 1
    fi
    ((w > 0 && e > 0)) || die "no exchanges counted (window $w/s, engine $e/s)"
    wus=$(awk -v x="$w" 'BEGIN {printf "%.2f", 1e6 / x}')
    eus=$(awk -v x="$e" 'BEGIN {printf "%.2f", 1e6 / x}')
    echo "$wus" >>"$work/window"
    echo "$eus" >>"$work/engine"
    awk -v a="$wus" -v b="$eus" 'BEGIN {printf "%.3f\n", a / b}' >>"$work/ratios"
    echo "round $r: window $w/s ($wus us/exchange), engine $e/s ($eus us/exchange)" >&2
done
wm=$(median <"$work/window")
em=$(median <"$work/engine")
ratio=$(median <"$work/ratios")
result=$(awk -v x="$ratio" 'BEGIN {print (x <= 1.25) ? "pass" : "fail"}')
printf 'ROW|%s|%.1f us/exchange|%.1f us/exchange|%.2f|<= 1.25|%s\n' \
    "$row_name" "$wm" "$em" "$ratio" "$result"
