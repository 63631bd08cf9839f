# shellcheck shell=bash
# Checks shared by the shell tests that drive icmp-probe. Sourced, not run.
#
# Expected records are written as rules, one word each:
#   key=value   the field must equal value
#   key=+N      the field must equal the record's index plus N (sequence numbers)
#   key>=N      the field must be a number no smaller than N
#   key<=N      the field must be a number no greater than N

# shellcheck source=SCRIPTDIR/../support/assert.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/assert.sh"

# Runs a command and keeps its stdout, stderr and exit status in PROBE_OUT,
# PROBE_ERR and PROBE_RC, so a failing probe does not end the script before
# its output has been compared.
run_probe() {
    local err_file
    err_file=$(mktemp)
    PROBE_RC=0
    PROBE_OUT=$("$@" 2>"$err_file") || PROBE_RC=$?
    PROBE_ERR=$(<"$err_file")
    rm -f "$err_file"
}

# Compares PROBE_OUT/PROBE_RC with a successful run of COUNT exchanges whose
# every outcome line obeys RULES. Leaves the reported time in DONE_ELAPSED_US.
check_probe_run() { # COUNT RULES...
    local count=$1
    shift
    local context=$'\n--- probe stdout ---\n'"$PROBE_OUT"$'\n--- probe stderr ---\n'"$PROBE_ERR"
    [[ "$PROBE_RC" == 0 ]] || fail "exit status: expected [0], got [$PROBE_RC]$context"

    local -a lines
    mapfile -t lines <<<"$PROBE_OUT"
    [[ ${#lines[@]} == $((count + 1)) ]] ||
        fail "expected $count outcome lines and a done line, got ${#lines[@]} lines$context"

    local outcome_re='^outcome=([A-Za-z]+) bytes=(-?[0-9]+) from=([^ ]+) type=([0-9]+) seq=([0-9]+) rtt=(-?[0-9]+) ttl=([0-9]+)$'
    local -a keys=(outcome bytes from type seq rtt ttl)
    local i k rule key op want got
    local -A rec
    for ((i = 0; i < count; i++)); do
        [[ "${lines[i]}" =~ $outcome_re ]] || fail "line $i is not an outcome line: [${lines[i]}]$context"
        for k in "${!keys[@]}"; do
            rec[${keys[k]}]=${BASH_REMATCH[k + 1]}
        done
        for rule in "$@"; do
            if [[ "$rule" =~ ^([a-z]+)([<>]=)(-?[0-9]+)$ ]]; then
                key=${BASH_REMATCH[1]} op=${BASH_REMATCH[2]} want=${BASH_REMATCH[3]}
            elif [[ "$rule" =~ ^([a-z]+)=\+([0-9]+)$ ]]; then
                key=${BASH_REMATCH[1]} op='==' want=$((i + BASH_REMATCH[2]))
            elif [[ "$rule" =~ ^([a-z]+)=(.*)$ ]]; then
                key=${BASH_REMATCH[1]} op='==' want=${BASH_REMATCH[2]}
            else
                fail "malformed rule [$rule]"
            fi
            [[ -v rec[$key] ]] || fail "rule [$rule] names no field of an outcome line"
            got=${rec[$key]}
            if [[ $op == '>=' ]]; then
                ((got >= want)) || fail "record $i $key: expected >= $want, got [$got]$context"
            elif [[ $op == '<=' ]]; then
                ((got <= want)) || fail "record $i $key: expected <= $want, got [$got]$context"
            else
                [[ "$got" == "$want" ]] || fail "record $i $key: expected [$want], got [$got]$context"
            fi
        done
    done

    [[ "${lines[count]}" =~ ^done\ exchanges=([0-9]+)\ elapsed_us=([0-9]+)$ ]] ||
        fail "last line is not a done line: [${lines[count]}]$context"
    assert_eq "done exchanges" "$count" "${BASH_REMATCH[1]}"
    # shellcheck disable=SC2034 # read by the scripts that source this file
    DONE_ELAPSED_US=${BASH_REMATCH[2]}
}
