#!/usr/bin/env bash
# Figure 3c: the processor time of the real program on a real X server
# (Xvfb) through a counted run against a host that never answers, beyond
# what the engine alone (icmp-probe) spends on the same run beside it. A
# window that served its desktop by spinning through the waits would show
# here. Both run at once in a network namespace of their own, each to its
# own loopback address, whose requests nftables drops on their way in.
#
#   xvfb-silent-wait.sh BIN_DIR [COUNT [TIMEOUT_MS]]    defaults 10 and 5000
#
# TIMEOUT_MS is one the window offers first or last: 500 or 5000. Prints
# one ROW line on stdout; needs root (namespace, raw socket).
set -uo pipefail

bin=${1:?usage: xvfb-silent-wait.sh BIN_DIR [COUNT [TIMEOUT_MS]]}
count=${2:-10}
timeout_ms=${3:-5000}
row_name="3c window's processor time beyond the engine's, $count x $timeout_ms ms silent"
target="<= 1% of a core"
if [[ $(id -u) -ne 0 ]]; then
    echo "xvfb-silent-wait: needs root; not measured" >&2
    echo "ROW|$row_name|not measured|not measured|-|$target|fail"
    exit 0
fi
case $timeout_ms in
5000) timeout_key=End ;;
500) timeout_key=Home ;;
*)
    echo "xvfb-silent-wait: TIMEOUT_MS must be 500 or 5000" >&2
    exit 2
    ;;
esac
case $count in
10) count_key=Home ;;
*)
    echo "xvfb-silent-wait: COUNT must be 10, the window's first choice" >&2
    exit 2
    ;;
esac

bench_name=xvfb-silent-wait
# shellcheck source=SCRIPTDIR/xvfb-netns.sh
source "$(dirname "$0")/xvfb-netns.sh"
ip netns exec "$ns" nft -f - <<'NFT' || die "cannot load the nft rule"
table ip vp_silent {
    chain in {
        type filter hook input priority 10; policy accept;
        ip daddr { 127.0.0.2, 127.0.0.3 } icmp type echo-request drop
    }
}
NFT

# Processor time (user + system) of a process so far, in milliseconds.
cpu_ms() {
    local fields
    read -r -a fields <<<"$(sed 's/.*) //' "/proc/$1/stat")"
    echo $(((fields[11] + fields[12]) * 1000 / $(getconf CLK_TCK)))
}

ip netns exec "$ns" env XDG_RUNTIME_DIR="$work" "$bin/vandrel-ping" >"$work/app.log" 2>&1 &
side_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --all --pid "$side_pid" \
    --name '^Vandrel Ping v1\.0$' | head -n1)
[[ -n $window ]] || die "the window did not appear"
xdotool windowfocus --sync "$window" || die "cannot focus the window"
# The host over the preset one, then three tabs to the count and one more
# to the time-out, and back to the address box, where Enter presses Ping.
xdotool key --delay 20 End shift+Home
xdotool type --delay 20 127.0.0.2
xdotool key --delay 20 Tab Tab Tab "$count_key" Tab "$timeout_key" Tab Tab Tab
sleep 0.5

window_before=$(cpu_ms "$side_pid")
started=$(date +%s%N)
xdotool key Return
# The engine beside it, over the same time; bash reports its processor time.
ip netns exec "$ns" bash -c '"$@" >/dev/null; times' probe "$bin/icmp-probe" -q 127.0.0.3 \
    "$count" "$timeout_ms" >"$work/times" || die "icmp-probe failed"
# The window's run ends with its last time-out, as the engine's did.
sleep 0.5
window_after=$(cpu_ms "$side_pid")
wall_ms=$((($(date +%s%N) - started) / 1000000))
sent=$(echo_counted "$ns" out echo-request)
((sent == 2 * count)) || die "$sent echo requests left, expected $count from each"

# times: the shell's own line, then its children's: "0m0.010s 0m0.020s".
engine_ms=$(sed -n 2p "$work/times" | awk '{
    split($1, u, /[ms]/); split($2, s, /[ms]/);
    printf "%d", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 }')
window_ms=$((window_after - window_before))
beyond=$(awk -v w="$window_ms" -v e="$engine_ms" -v t="$wall_ms" \
    'BEGIN { printf "%.3f", (w - e) * 100 / t }')
echo "3c: window $window_ms ms, engine $engine_ms ms of processor time over $wall_ms ms" >&2
result=$(awk -v b="$beyond" 'BEGIN { print (b <= 1.0) ? "pass" : "fail" }')
printf 'ROW|%s|%d ms over %.1f s|%d ms (icmp-probe beside)|%s%% of a core|%s|%s\n' \
    "$row_name" "$window_ms" "$(awk -v t="$wall_ms" 'BEGIN { print t / 1000 }')" "$engine_ms" \
    "$beyond" "$target" "$result"
