# shellcheck shell=bash
# Assertions shared by the shell tests. Sourced, not run.

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

# ctest counts exit code 77 as skipped where a test says so.
skip() {
    printf 'SKIP: %s\n' "$*" >&2
    exit 77
}

assert_eq() { # WHAT EXPECTED ACTUAL
    [[ "$2" == "$3" ]] || fail "$1: expected [$2], got [$3]"
    echo "ok: $1 = $3"
}
