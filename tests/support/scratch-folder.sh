# shellcheck shell=bash
# A scratch folder for installs that may get a file capability: root's,
# like every folder above it, and writable by no one else. /tmp does not
# qualify (others may write to it, sticky bit or not), so as root it lies
# in /run; anyone else gets one from mktemp, as no capability can be set
# for them anyway. Sourced, not run; needs assert.sh. The caller removes it.

# scratch_folder: prints the new folder's path (mode 0755, so that the
# tests' ordinary user reaches what lies in it).
scratch_folder() {
    local dir current
    if [[ $EUID -ne 0 ]]; then
        mktemp -d
        return
    fi
    dir=$(mktemp -d /run/vandrel-ping-test.XXXXXX) || fail "cannot make a folder in /run"
    chmod 755 "$dir"
    current=$(dirname "$dir")
    while :; do
        [[ $(stat -c '%u %A' "$current") =~ ^0\ d....[^w]..[^w] ]] || {
            rm -rf "$dir"
            fail "$current is not root's alone: $(stat -c '%U %A' "$current")"
        }
        [[ $current != / ]] || break
        current=$(dirname "$current")
    done
    echo "$dir"
}
