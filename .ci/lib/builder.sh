# SPDX-License-Identifier: MIT
# The builder account: an account without privileges, for the builds that must not depend on who
# builds (the suites, reproducible, sbuild and piuparts stages), and the directories it must reach.

# useradd makes /etc/subuid and /etc/subgid where they are missing, which sbuild's unshare mode
# needs. Its comment marks the account as CI's, so that `.ci/run clean` removes this account and
# no other of that name. Another run may make it at the same moment: then it is there all the same.
builder_comment="wordlist CI builds"
builder_account() {
    id builder > /dev/null 2>&1 ||
        useradd --create-home --user-group --comment "$builder_comment" builder ||
        id builder > /dev/null
}

# builder_reaches DIRECTORY: the builder account can enter DIRECTORY. Where it cannot, says which
# directory on the way stops it, and fails.
builder_reaches() {
    local path=$1 on_the_way=()
    while [[ $path != / ]]; do
        on_the_way=("$path" "${on_the_way[@]}")
        path=$(dirname "$path")
    done
    for path in / "${on_the_way[@]}"; do
        if ! runuser -u builder -- test -x "$path"; then
            say "the builder account cannot enter $path ($(stat -c '%A, owned by %U' "$path"))," \
                "so it cannot reach $1"
            return 1
        fi
    done
}

# builder_workspace: the stage about to run, $current_stage, builds as the builder account, which
# works in this run's scratch directory, never in the checkout: a clone may be in a home that only
# its owner may enter (Debian's adduser makes every home 0700). Where TMPDIR puts the scratch
# directory out of the builder's reach too, the stage stops before it starts.
builder_workspace() {
    builder_account
    chmod 0755 "$scratch"
    builder_reaches "$scratch" || {
        say "stage $current_stage builds as the builder account in $scratch, the run's scratch" \
            "directory:"
        say "  run it with TMPDIR set to a directory that every account may enter, such as /tmp"
        return 1
    }
}
