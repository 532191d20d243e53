# SPDX-License-Identifier: MIT
# The checks that stages share: of the packages (their sums, lintian, hardening) and of the suite's
# runs (what a build log says of the suite, the rows skipped).

# lintian leaves a directory behind in TMPDIR each time it runs; let it be this run's own.
lintian() { TMPDIR=$scratch command lintian "$@"; }

# Each package's NAME.sha256 checks out, from the directory that holds both.
check_sums() {
    local package
    for package in "$@"; do
        (cd "$(dirname "$package")" && sha256sum --check --strict "$(basename "$package").sha256")
    done
}

# What a Debian build's log says where the suite was built (the compiler's link of it), where it
# ran and passed (CTest's summary), and where it was built and not run, as a cross build without
# an emulator leaves it (in the words of tests/CMakeLists.txt): extended regular expressions.
suite_built_line='Linking CXX executable wordlist_tests'
suite_passed_line='^100% tests passed'
suite_unrun_line='The suite is built, not run'

# lintian_clean FILE...: not one lintian tag on what a .changes lists (source, .deb, dbgsym,
# buildinfo), or on the packages named, even informational, pedantic or experimental, but those
# that WORDLIST_CI_LINTIAN_ACCEPTED names (TAG,TAG...), which the testing stage accepts of Debian
# testing's lintian, each with its reason there. Debian 13's lintian (2.117 on) may name only the
# Standards-Version, kept at the newest Debian 12's accepts.
# Self-contained (it calls lintian and say alone, and reads only the environment): the docs stage
# runs it, through `declare -f`, in a newcomer's system where the rest of CI is not sourced.
lintian_clean() {
    local suppressed=${WORDLIST_CI_LINTIAN_ACCEPTED:-} options=() output
    if dpkg --compare-versions "$(command lintian --print-version)" ge 2.117; then
        suppressed+=${suppressed:+,}out-of-date-standards-version
    fi
    if [[ -n $suppressed ]]; then options=(--suppress-tags "$suppressed"); fi
    output=$(lintian --display-info --display-experimental --pedantic --show-overrides \
        "${options[@]}" --fail-on none "$@") || { say "lintian failed to run"; return 1; }
    if [[ -n $output ]]; then printf '%s\n' "$output"; fi
    if grep -qE '^[EWIPX]: ' <<< "$output"; then
        say "lintian names the tags above"
        return 1
    fi
    if [[ -n ${WORDLIST_CI_LINTIAN_ACCEPTED:-} ]]; then
        say "lintian: $WORDLIST_CI_LINTIAN_ACCEPTED accepted, as this run asks"
    fi
}

# The hardening Debian's flags give, as hardening-check sees it in PROGRAM, built for ARCH.
# Control-flow protection is x86's CET: its flag protects nothing here, since the C library's
# start files carry no CET note and the linker drops the program's. Branch protection is
# AArch64's BTI and PAC, which devscripts 2.25 looks for on every architecture.
# Self-contained (it calls hardening-check alone): the docs stage runs it, through `declare -f`,
# in a newcomer's system where the rest of CI is not sourced.
hardened() { # PROGRAM ARCH
    local checks=(--nocfprotection) help
    help=$(hardening-check --help 2>&1 || true)
    if [[ $2 != arm64 && $help == *--nobranchprotection* ]]; then
        checks+=(--nobranchprotection)
    fi
    hardening-check "${checks[@]}" "$1"
}

# qemu-user's skips: it refuses seccomp, which the rows that make a system call fail need.
qemu_user_skips=': fail_syscall cannot filter system calls here: '
qemu_user_skips+='fail_syscall: seccomp: Invalid argument'

# skipped_tests BUILD: each test that BUILD's last CTest run skipped, as NAME: REASON, the reason
# being the first line the test gave.
skipped_tests() {
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /: Skipped$/ { getline; print name ": " $0 }' \
        "$1/Testing/Temporary/LastTest.log"
}

# only_expected_skips BUILD [PATTERN]: BUILD's last CTest run skipped no test but those whose
# NAME: REASON matches the extended regular expression PATTERN (none, without one). A skip CI
# did not expect would hide a row that no longer runs.
only_expected_skips() {
    local skipped unexpected
    skipped=$(skipped_tests "$1") || return 1
    unexpected=$(grep -Ev -- "${2:-^\$}" <<< "$skipped" || true)
    if [[ -n $unexpected ]]; then
        printf '%s\n' "$unexpected" >&2
        say "the suite in $1 skipped tests that CI did not expect"
        return 1
    fi
}
