# SPDX-License-Identifier: MIT
# The suites stage: the README's test command, as it is and as a contributor's desktop runs it,
# then every other test and analysis preset.

stage_needs=(build release test gates)

# as_contributor COMMAND...: runs COMMAND in the clone of suite_anywhere, as the builder account
# (when this run is root's) and with only the variables given before it (NAME=VALUE...). No row
# may be skipped: CI installs what the locale rows need, and the kernel lets fail_syscall filter,
# so a skip there is a verdict that the caller's environment decided.
as_contributor() {
    local as=()
    if ((EUID == 0)); then as=(runuser -u builder --); fi
    (cd "$scratch/contributor/wordlist" && "${as[@]}" env -i PATH="$PATH" "$@") \
        > "$scratch/contributor.log" 2>&1 ||
        { tail -40 "$scratch/contributor.log"; say "the suite failed with: $*"; return 1; }
    only_expected_skips "$scratch/contributor/wordlist/build/dev" ||
        { say "the suite skipped rows with: $*"; return 1; }
}

# The README's test command once more, as a contributor's desktop runs it: another account, a
# desktop's LANGUAGE and UTF-8 locale, umask 077, a TMPDIR with a space in its name and twice as
# many tests at once as there are processors. Then the suite again, in that build, under each
# other environment that must not change a verdict.
suite_anywhere() {
    local home=$scratch/contributor
    rm -rf "$home"
    mkdir -p "$home/tmp dir"
    git clone --quiet "$PWD" "$home/wordlist"
    if ((EUID == 0)); then chown -R builder: "$home"; fi
    local faketime
    faketime=$(dpkg -L libfaketime | grep '/libfaketime\.so\.1$')
    as_contributor HOME="$home" LANG=en_US.UTF-8 LANGUAGE=en_US:en TMPDIR="$home/tmp dir" \
        CTEST_PARALLEL_LEVEL=$((2 * $(nproc))) bash -c 'umask 077 && cmake --workflow --preset dev'
    as_contributor HOME="$home" LANGUAGE=en_GB:en LANG=en_GB.UTF-8 ctest --preset dev
    as_contributor HOME="$home" LANGUAGE=de:en LANG=de_DE.UTF-8 ctest --preset dev
    as_contributor HOME="$home" LC_ALL=fr_FR.UTF-8 LANGUAGE=fr ctest --preset dev
    as_contributor TZ=Pacific/Kiritimati HOME=/nonexistent TMPDIR="$home/tmp dir" ctest --preset dev
    as_contributor HOME="$home" LD_PRELOAD="$faketime" FAKETIME=+373d ctest --preset dev
    say "the suite passes as another account, whatever its environment"
}

stage_suites() {
    if ((EUID == 0)); then builder_workspace; fi
    # The README's test command.
    cmake --workflow --preset dev
    only_expected_skips build/dev
    suite_anywhere
    local preset
    for preset in asan dev-static dev-clang asan-clang coverage; do
        cmake --workflow --preset "$preset"
        only_expected_skips "build/$preset"
    done
    cmake --workflow --preset lint
}

