# SPDX-License-Identifier: MIT
# The Debian releases that CI makes systems of, and what it makes of each: the one list of them,
# which the stages and the roots read.

# release_table: a line a release, oldest first: its suite, as the archive names it, then what
# CI makes of it, each a word:
#   docs, piuparts, sbuild  that stage makes systems of it (piuparts upgrades each to the next);
#   root=STAGE              the stage STAGE runs the stages before the first root stage again,
#                           inside a Debian root of it;
#   lacks=ARCH,...          the archive CI reaches holds no C library of it for those
#                           architectures (Debian 12 releases no riscv64; the archive lacks
#                           Debian 13's armel, ppc64el and s390x ones), so sbuild builds them on
#                           another of its releases;
#   lags                    its archive may be past the Valid-Until of its Release file, as the
#                           testing suite lags behind the clock.
# A function, not a variable, as in_mount_namespace carries CI's functions and not its variables.
release_table() {
    cat << 'EOF'
bookworm docs piuparts sbuild lacks=riscv64
trixie   docs piuparts sbuild lacks=armel,ppc64el,s390x root=trixie
testing  root=testing lags
EOF
}

# release_words SUITE: the words of SUITE's line, one a line; fails, saying so, where the list has
# no such release.
release_words() {
    local words
    words=$(release_table | awk -v suite="$1" '$1 == suite { for (i = 2; i <= NF; i++) print $i }')
    [[ -n $words ]] || { say "the list of releases (.ci/lib/releases.sh) has no $1"; return 1; }
    echo "$words"
}

# releases_holding WORD...: the releases whose line holds one of the WORDs, oldest first, one a
# line; none, it may be.
releases_holding() {
    release_table | awk -v words="$*" '
        BEGIN { split(words, list, " "); for (i in list) wanted[list[i]] }
        { for (i = 2; i <= NF; i++) if ($i in wanted) { print $1; next } }'
}

# releases_with WORD: releases_holding's; fails, saying so, where no release holds WORD, as a
# stage that asks has none to work on.
releases_with() {
    local suites
    suites=$(releases_holding "$1")
    [[ -n $suites ]] ||
        { say "the list of releases (.ci/lib/releases.sh) has none with $1"; return 1; }
    echo "$suites"
}

# root_stages: the stages that run the others in a Debian root (root=STAGE), one a line.
root_stages() { release_table | grep -o 'root=[^ ]*' | cut -d= -f2; }

# root_release STAGE: the one release in whose root the root stage STAGE runs the stages.
root_release() {
    local suites
    suites=$(releases_with "root=$1")
    [[ $suites != *$'\n'* ]] ||
        { say "the list of releases (.ci/lib/releases.sh) gives $1 more than one root"; return 1; }
    echo "$suites"
}

# release_lacks SUITE ARCH: the archive CI reaches holds no C library of SUITE for ARCH.
release_lacks() {
    local lacks
    lacks=$(release_words "$1" | sed -n 's/^lacks=//p')
    [[ ,$lacks, == *,"$2",* ]]
}

# check_releases: each stage the list names (docs, root=STAGE) is one of .ci/run's, so that a
# misspelt one is said, not left to name a release that no stage makes.
check_releases() {
    local word stage wrong=0
    for word in $(release_table | awk '{ $1 = ""; print }'); do
        case $word in
        lacks=* | lags) continue ;;
        root=*) stage=${word#root=} ;;
        *) stage=$word ;;
        esac
        # grep reads all that stage_names prints, as a pipe it cannot finish fails under pipefail.
        if ! stage_names | grep -xF -- "$stage" > /dev/null; then
            say "the list of releases (.ci/lib/releases.sh) names $stage, no stage of .ci/run"
            wrong=1
        fi
    done
    return $wrong
}
