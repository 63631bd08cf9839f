#!/usr/bin/env bash
# The echo engine's figures, each measured side by side with its reference
# in this one run, in interleaved rounds (A B, B A, ...), as the median of
# the per-round ratios. Builds nothing: give it a Release build folder.
#
#   bench/engine/run.sh BUILD_DIR        (needs root: raw sockets, namespaces)
#
# Prints "ROW|figure|this program|reference|ratio|target|pass" (or fail, or
# info for a reference-only row) on standard output, all else on standard
# error. Every exchange goes to loopback or to the private namespaces of
# tests/net/netns.sh plus one more made here; all of them, with the sysctls
# set inside them, are removed on exit. No name is ever looked up in DNS.
#
# Rounds can be shortened for a quick look: VP_BENCH_ROUNDS (figure 1),
# VP_BENCH_COUNT (exchanges per run in figure 1), VP_BENCH_TIMEOUT_ROUNDS
# (figure 4), VP_BENCH_RTT_ROUNDS (figure 6).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=../../tests/support/assert.sh
source "$top/tests/support/assert.sh"
# shellcheck source=../../tests/net/netns.sh
source "$top/tests/net/netns.sh"

(($# == 1)) || fail "usage: bench/engine/run.sh BUILD_DIR"
bin=$(cd "$1/bin" && pwd)
[[ $EUID -eq 0 ]] || fail "the engine's figures need root (raw sockets, network namespaces)"
for program in icmp-probe floor-echo echo-alloc-count delayed-echo-responder engine-bench-timer; do
    [[ -x $bin/$program ]] || fail "$bin/$program is missing: build the Release folder first"
done
[[ -x $bin/../libexec/vandrel-ping/vandrel-ping-helper ]] ||
    fail "the helper is missing from $bin/../libexec/vandrel-ping: build the Release folder first"
for tool in ping ip nft unshare mount sysctl setcap setpriv; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

# Figure 1's ratios sit close to their target and a shared machine moves
# single rounds by several per cent: 15 rounds narrow the median's spread.
rounds=${VP_BENCH_ROUNDS:-15}
count=${VP_BENCH_COUNT:-20000}
timeout_rounds=${VP_BENCH_TIMEOUT_ROUNDS:-3}
rtt_rounds=${VP_BENCH_RTT_ROUNDS:-10}

PEER=10.213.2.2    # answers (netns.sh)
SILENT=10.213.2.3  # drops echo requests (netns.sh)
SLOW=10.213.3.2    # answers 60 ms late (a namespace made here)
DELAY_MS=60

work=""
responder=""
# Runs before netns.sh's own teardown, which fails the run when any process
# is left in a namespace; the exit status passes through unchanged.
bench_teardown() {
    local rc=$?
    set +e
    stop_responder
    [[ -z $work ]] || rm -rf "$work"
    (exit "$rc")
    netns_teardown
}

stop_responder() {
    [[ -n $responder ]] || return 0
    kill -TERM "$responder" 2>/dev/null
    wait "$responder" 2>/dev/null
    responder=""
}

log() { printf '%s\n' "$*" >&2; }
row() { printf 'ROW|%s|%s|%s|%s|%s|%s\n' "$@"; }

# median of the numbers given
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) exit 1
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

in_client() { ip netns exec "$NS_CLIENT" "$@"; }

# timed NAME COMMAND...: runs COMMAND in the client namespace under the timer;
# its output lands in $work/NAME.out, the timer's line in $work/NAME.time.
timed() {
    local name=$1
    shift
    in_client "$bin/engine-bench-timer" "$work/$name.out" "$@" >"$work/$name.time"
}
field() { sed -n "s/.*\\b$2=\\([-0-9.]*\\).*/\\1/p" "$1" | tail -n 1; }

# --- the network -----------------------------------------------------------
netns_build
trap bench_teardown EXIT
work=$(mktemp -d)
NS_SLOW="vp-slow-$net_suffix"
netns_add "$NS_SLOW"
ip -n "$NS_ROUTER" link add vp2 type veth peer name vp0 netns "$NS_SLOW"
ip -n "$NS_ROUTER" addr add 10.213.3.1/24 dev vp2
ip -n "$NS_ROUTER" link set vp2 up
ip -n "$NS_SLOW" addr add "$SLOW/24" dev vp0
ip -n "$NS_SLOW" link set vp0 up
ip -n "$NS_SLOW" route add default via 10.213.3.1
# The delay: netem on the peer's side of the link where the kernel has it;
# elsewhere (kernels built without CONFIG_NET_SCH_NETEM) a responder in user
# space answers in place of the namespace's kernel, which is silenced.
if ip netns exec "$NS_SLOW" tc qdisc add dev vp0 root netem delay "${DELAY_MS}ms" 2>/dev/null; then
    delayed_by="netem"
else
    delayed_by="a delaying responder"
    ip netns exec "$NS_SLOW" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    ip netns exec "$NS_SLOW" "$bin/delayed-echo-responder" "$DELAY_MS" 900 >"$work/responder.out" &
    responder=$!
    for _ in $(seq 100); do
        grep -q '^ready$' "$work/responder.out" && break
        sleep 0.05
    done
    grep -q '^ready$' "$work/responder.out" || fail "delayed-echo-responder did not start"
fi
log "peer $SLOW is answered $DELAY_MS ms late by $delayed_by"

# --- figure 1: exchange against the floor -----------------------------------
# Each run is checked to have been answered every time: a run that timed out
# would measure waiting, not the exchange.
check_engine_run() { # OUT COUNT
    [[ $(field "$1" rkEchoReply) == "$2" ]] || fail "icmp-probe: $(tail -n 1 "$1")"
}
check_floor_run() { [[ $(field "$1" replies) == "$2" ]] || fail "floor-echo: $(cat "$1")"; }
check_ping_run() { grep -q " $2 received" "$1" || fail "ping: $(tail -n 2 "$1")"; }

# Each program's own clock around its loop of exchanges: starting a process
# costs about 10 ms on this kind of machine, as much as 500 exchanges, and
# would blur the comparison. ping's summary gives milliseconds only.
run_one() { # KIND HOST COUNT -> prints the microseconds the exchanges took
    local kind=$1 host=$2 n=$3
    case $kind in
    engine)
        # Quiet: it counts its answers as floor-echo does, instead of
        # printing a line for each.
        timed "$kind" "$bin/icmp-probe" -q "$host" "$n" 1000
        check_engine_run "$work/$kind.out" "$n"
        ;;
    floor)
        timed "$kind" "$bin/floor-echo" "$host" "$n" 1000
        check_floor_run "$work/$kind.out" "$n"
        ;;
    bare)
        # The floor without the answer filter: what the filter itself costs.
        timed "$kind" "$bin/floor-echo" --unfiltered "$host" "$n" 1000
        check_floor_run "$work/$kind.out" "$n"
        ;;
    ping)
        timed "$kind" ping -f -q -n -c "$n" "$host"
        check_ping_run "$work/$kind.out" "$n"
        sed -n 's/.* received, .*time \([0-9]*\)ms$/\1/p' "$work/$kind.out" | awk '{ print $1 * 1000 }'
        return
        ;;
    esac
    field "$work/$kind.out" elapsed_us
}

figure1() { # HOST LABEL TAG
    local host=$1 label=$2 tag=$3 r kind
    local -a kinds=(engine floor ping bare) engine=() floor=() ping=() bare=()
    local -a r_engine=() r_ping=() r_bare=()
    local -A us=()
    log "figure 1, $label: warm-up, then $rounds rounds of $count exchanges each"
    for kind in "${kinds[@]}"; do
        run_one "$kind" "$host" 500 >/dev/null
    done
    for ((r = 0; r < rounds; r++)); do
        local -a order=("${kinds[@]}")
        if ((r % 2)); then order=(bare ping floor engine); fi
        for kind in "${order[@]}"; do
            us[$kind]=$(run_one "$kind" "$host" "$count")
        done
        engine+=("$(calc %.3f "${us[engine]} / $count")")
        floor+=("$(calc %.3f "${us[floor]} / $count")")
        ping+=("$(calc %.3f "${us[ping]} / $count")")
        bare+=("$(calc %.3f "${us[bare]} / $count")")
        r_bare+=("$(calc %.4f "${us[floor]} / ${us[bare]}")")
        r_engine+=("$(calc %.4f "${us[engine]} / ${us[floor]}")")
        r_ping+=("$(calc %.4f "${us[ping]} / ${us[floor]}")")
        log "  round $((r + 1)): us/exchange engine ${engine[-1]} floor ${floor[-1]}" \
            "ping -f ${ping[-1]} floor unfiltered ${bare[-1]}"
    done
    local ratio m_engine m_floor
    ratio=$(calc %.2f "$(median "${r_engine[@]}")")
    m_engine=$(calc %.1f "$(median "${engine[@]}")")
    m_floor=$(calc %.1f "$(median "${floor[@]}")")
    row "1$tag engine/floor, $count x $label" "$m_engine us/exchange" "$m_floor us/exchange" \
        "$ratio" "<= 1.05" "$(awk -v r="$ratio" 'BEGIN { print ((r <= 1.05) ? "pass" : "fail") }')"
    row "1$tag ref ping -f/floor, $count x $label" \
        "$(calc %.1f "$(median "${ping[@]}")") us/exchange (ping -f, one socket)" \
        "$m_floor us/exchange" "$(calc %.2f "$(median "${r_ping[@]}")")" "-" "info"
    row "1$tag the answer filter's price: floor / floor without it, $count x $label" \
        "$m_floor us/exchange" "$(calc %.1f "$(median "${bare[@]}")") us/exchange (unfiltered)" \
        "$(calc %.2f "$(median "${r_bare[@]}")")" "-" "info"
}

figure1 127.0.0.1 "127.0.0.1" a
figure1 "$PEER" "peer in a netns ($PEER)" b
figure1 ::1 "::1" c

# --- figures 1d and 1e: the raw-socket helper's price -----------------------
# The engine as an ordinary user (ping sockets closed), its raw sockets kept
# by vandrel-ping-helper, the copy beside it given cap_net_raw as an install
# gives it, against the engine as root with a raw socket of its own, both to
# 127.0.0.1: 1d per exchange within a run, 1e the first exchange of a
# process, which starts the helper (it is started at the first raw socket
# the system refuses, not when the program starts, so the window's start-up
# figure 5 does not include it).
figure1d() {
    chmod 755 "$work"
    install -d -m 755 "$work/bin" "$work/libexec/vandrel-ping"
    install -m 755 "$bin/icmp-probe" "$work/bin/icmp-probe"
    local helper_file=$work/libexec/vandrel-ping/vandrel-ping-helper
    install -m 755 "$bin/../libexec/vandrel-ping/vandrel-ping-helper" "$helper_file"
    if ! setcap cap_net_raw+ep "$helper_file" 2>/dev/null; then
        row "1d exchange through the raw-socket helper / own raw socket, 127.0.0.1" "-" "-" "-" \
            "<= 1.5" "skip (this file system keeps no capabilities)"
        return
    fi
    netns_ping_group "$NS_CLIENT" closed
    helper_run() { # COUNT
        timed helper "${as_test_user[@]}" "$work/bin/icmp-probe" -q 127.0.0.1 "$1" 1000
        check_engine_run "$work/helper.out" "$1"
        field "$work/helper.out" elapsed_us
    }
    local r own helper
    local -a r_helper=() us_own=() us_helper=()
    log "figure 1d: warm-up, then $rounds rounds of $count exchanges each"
    run_one engine 127.0.0.1 500 >/dev/null
    helper_run 500 >/dev/null
    for ((r = 0; r < rounds; r++)); do
        if ((r % 2)); then
            helper=$(helper_run "$count")
            own=$(run_one engine 127.0.0.1 "$count")
        else
            own=$(run_one engine 127.0.0.1 "$count")
            helper=$(helper_run "$count")
        fi
        us_own+=("$(calc %.3f "$own / $count")")
        us_helper+=("$(calc %.3f "$helper / $count")")
        r_helper+=("$(calc %.4f "$helper / $own")")
        log "  round $((r + 1)): us/exchange through the helper ${us_helper[-1]} own raw socket ${us_own[-1]}"
    done
    local ratio
    ratio=$(calc %.2f "$(median "${r_helper[@]}")")
    row "1d exchange through the raw-socket helper / own raw socket, $count x 127.0.0.1" \
        "$(calc %.1f "$(median "${us_helper[@]}")") us/exchange" \
        "$(calc %.1f "$(median "${us_own[@]}")") us/exchange" "$ratio" "<= 1.5" \
        "$(awk -v r="$ratio" 'BEGIN { print ((r <= 1.5) ? "pass" : "fail") }')"

    # 1e: a process's first exchange, timed by the probe around its
    # exchanges: through the helper it includes starting the helper
    # (posix_spawn, its hello, the first stand-in). The price is the
    # difference, in milliseconds, target at most 20.
    local first_rounds=$((rounds < 11 ? 11 : rounds))
    local -a ms_helper=() ms_own=() ms_extra=()
    log "figure 1e: $first_rounds rounds of one process's first exchange each way"
    for ((r = 0; r < first_rounds; r++)); do
        if ((r % 2)); then
            helper=$(helper_run 1)
            own=$(run_one engine 127.0.0.1 1)
        else
            own=$(run_one engine 127.0.0.1 1)
            helper=$(helper_run 1)
        fi
        ms_helper+=("$(calc %.3f "$helper / 1000")")
        ms_own+=("$(calc %.3f "$own / 1000")")
        ms_extra+=("$(calc %.3f "($helper - $own) / 1000")")
        log "  round $((r + 1)): first exchange through the helper ${ms_helper[-1]} ms, own raw socket ${ms_own[-1]} ms"
    done
    local extra
    extra=$(calc %.2f "$(median "${ms_extra[@]}")")
    row "1e first exchange, the helper started / own raw socket, 127.0.0.1 (extra ms)" \
        "$(calc %.2f "$(median "${ms_helper[@]}")") ms" \
        "$(calc %.2f "$(median "${ms_own[@]}")") ms" "+$extra ms" "<= +20 ms" \
        "$(awk -v e="$extra" 'BEGIN { print ((e <= 20) ? "pass" : "fail") }')"
}
figure1d

# --- figure 2: heap allocations per exchange --------------------------------
alloc_n=2000
log "figure 2: $alloc_n exchanges after 20 of warm-up"
in_client "$bin/echo-alloc-count" engine 127.0.0.1 20 "$alloc_n" >"$work/alloc.out"
[[ $(field "$work/alloc.out" answered) == "$alloc_n" ]] || fail "alloc: $(cat "$work/alloc.out")"
new=$(calc %.2f "$(field "$work/alloc.out" new) / $alloc_n")
mal=$(calc %.2f "$(field "$work/alloc.out" malloc) / $alloc_n")
row "2a heap allocations per exchange, 127.0.0.1" "$new new, $mal malloc" "0 (floor-echo has none)" \
    "-" "0" "$(awk -v a="$new" -v b="$mal" 'BEGIN { print ((a == 0 && b == 0) ? "pass" : "fail") }')"

# A name only this run knows: a hosts file of its own, bound over /etc/hosts
# in a private mount namespace, and a name service switch that asks nothing
# but that file, so no query can leave for DNS.
name=vp-bench-loopback.test
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$name" >"$work/hosts"
printf 'hosts: files\n' >"$work/nsswitch.conf"
with_hosts() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    in_client unshare --mount --propagation private bash -c \
        'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec "$@"' \
        _ "$work/hosts" "$work/nsswitch.conf" "$@"
}
with_hosts "$bin/echo-alloc-count" engine "$name" 20 "$alloc_n" >"$work/alloc-name.out"
with_hosts "$bin/echo-alloc-count" lookup "$name" 20 "$alloc_n" >"$work/alloc-lookup.out"
[[ $(field "$work/alloc-name.out" answered) == "$alloc_n" ]] ||
    fail "alloc by name: $(cat "$work/alloc-name.out")"
name_new=$(calc %.2f "$(field "$work/alloc-name.out" new) / $alloc_n")
name_mal=$(calc %.2f "$(field "$work/alloc-name.out" malloc) / $alloc_n")
look_new=$(calc %.2f "$(field "$work/alloc-lookup.out" new) / $alloc_n")
look_mal=$(calc %.2f "$(field "$work/alloc-lookup.out" malloc) / $alloc_n")
name_ratio=$(awk -v a="$name_mal" -v b="$look_mal" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
row "2b heap allocations per exchange, host name from /etc/hosts" \
    "$name_new new, $name_mal malloc" "$look_new new, $look_mal malloc (getaddrinfo alone)" \
    "$name_ratio" "<= 1.00 (the lookup's own only)" \
    "$(awk -v a="$name_mal" -v b="$look_mal" -v n="$name_new" 'BEGIN { print ((a <= b && n <= 0) ? "pass" : "fail") }')"

# --- figure 4: time-out precision and the processor time of waiting ---------
# The overshoot from each program's own clock around its 20 exchanges; the
# processor time of the whole process, start-up included.
log "figure 4: $timeout_rounds rounds of 20 time-outs of 500 ms each, engine and floor"
over_engine=() over_floor=() cpu_engine=() cpu_floor=() r_over=() r_cpu=()
for ((r = 0; r < timeout_rounds; r++)); do
    order=(engine floor)
    if ((r % 2)); then order=(floor engine); fi
    for kind in "${order[@]}"; do
        if [[ $kind == engine ]]; then
            timed to-engine "$bin/icmp-probe" "$SILENT" 20 500
            timed_out=$(grep -c '^outcome=rkTimedOut ' "$work/to-engine.out" || true)
            [[ $timed_out == 20 ]] || fail "icmp-probe: $timed_out of 20 timed out"
        else
            timed to-floor "$bin/floor-echo" "$SILENT" 20 500
            [[ $(field "$work/to-floor.out" timeouts) == 20 ]] || fail "floor: $(cat "$work/to-floor.out")"
        fi
    done
    for kind in engine floor; do
        t=$work/to-$kind.time
        over=$(calc %.4f "($(field "$work/to-$kind.out" elapsed_us) - 10000000) / 20 / 1000")
        cpu=$(calc %.3f "($(field "$t" user_us) + $(field "$t" sys_us)) / 1000")
        if [[ $kind == engine ]]; then
            over_engine+=("$over") cpu_engine+=("$cpu")
        else
            over_floor+=("$over") cpu_floor+=("$cpu")
        fi
    done
    r_over+=("$(calc %.4f "${over_engine[-1]} / ${over_floor[-1]}")")
    r_cpu+=("$(awk -v a="${cpu_engine[-1]}" -v b="${cpu_floor[-1]}" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 1) }')")
    log "  round $((r + 1)): overshoot ms/exchange engine ${over_engine[-1]} floor ${over_floor[-1]};" \
        "cpu ms engine ${cpu_engine[-1]} floor ${cpu_floor[-1]}"
done
m_over=$(calc %.3f "$(median "${over_engine[@]}")")
m_cpu=$(calc %.1f "$(median "${cpu_engine[@]}")")
row "4a time-out overshoot, 20 x 500 ms to a silent peer" "$m_over ms/exchange" \
    "$(calc %.3f "$(median "${over_floor[@]}")") ms/exchange (floor)" \
    "$(calc %.2f "$(median "${r_over[@]}")")" "< 2 ms" \
    "$(awk -v v="$m_over" 'BEGIN { print ((v < 2) ? "pass" : "fail") }')"
row "4b CPU time (user+sys) of those 20 time-outs" "$m_cpu ms" \
    "$(calc %.1f "$(median "${cpu_floor[@]}")") ms (floor)" \
    "$(calc %.2f "$(median "${r_cpu[@]}")")" "< 50 ms" \
    "$(awk -v v="$m_cpu" 'BEGIN { print ((v < 50) ? "pass" : "fail") }')"

# --- figure 6: round trip read against ping's -------------------------------
log "figure 6: $rtt_rounds rounds of one exchange each, icmp-probe and ping, peer answering after $DELAY_MS ms"
rtt_engine=() rtt_ping=()
for ((r = 0; r < rtt_rounds; r++)); do
    order=(engine ping)
    if ((r % 2)); then order=(ping engine); fi
    for kind in "${order[@]}"; do
        if [[ $kind == engine ]]; then
            in_client "$bin/icmp-probe" "$SLOW" 1 2000 >"$work/rtt.out"
            grep -q '^outcome=rkEchoReply .* from=10.213.3.2 ' "$work/rtt.out" ||
                fail "icmp-probe to the slow peer: $(cat "$work/rtt.out")"
            rtt_engine+=("$(field "$work/rtt.out" rtt)")
        else
            in_client ping -n -c 1 -W 2 "$SLOW" >"$work/rtt.out" ||
                fail "ping to the slow peer: $(cat "$work/rtt.out")"
            rtt_ping+=("$(sed -n 's/.* time=\([0-9.]*\) ms.*/\1/p' "$work/rtt.out" | head -n 1)")
        fi
    done
done
log "  icmp-probe rtt (ms): ${rtt_engine[*]}"
log "  ping time (ms):      ${rtt_ping[*]}"
m_rtt=$(median "${rtt_engine[@]}")
m_ping=$(median "${rtt_ping[@]}")
row "6 round trip read, peer answering after $DELAY_MS ms ($delayed_by)" "$(calc %.1f "$m_rtt") ms (RoundTripMs)" \
    "$(calc %.2f "$m_ping") ms (ping)" "$(calc %.3f "$m_rtt / $m_ping")" "within 1 ms" \
    "$(awk -v a="$m_rtt" -v b="$m_ping" 'BEGIN { d = a - b; if (d < 0) d = -d; print ((d <= 1) ? "pass" : "fail") }')"
if [[ -n $responder ]]; then
    stop_responder
    log "responder: $(tail -n 1 "$work/responder.out")"
fi
