# SPDX-License-Identifier: MIT
# The cross stage: the suite cross-built for each architecture of the cross presets but arm64
# (the arm64 stage's), run under qemu-user, or natively where the build machine runs its programs
# (i386's); and for big-endian ppc64, whose seccomp architecture the test tools do not know. A
# cross build with no emulator, which builds the suite and runs none of it, is the sbuild stage's,
# as sbuild builds it. Each architecture's cross compiler is in prerequisites.txt.

stage_needs=(build test cross)

stage_cross() {
    local line arch how compiler built=() architectures
    mapfile -t architectures < <(cross_architectures)
    for line in "${architectures[@]}"; do
        read -r arch how <<< "$line"
        # The compiler the toolchain file names, for the triplet Debian names. grep reads all
        # that prerequisites prints, as a pipe it cannot finish fails under pipefail.
        compiler=g++-$(dpkg-architecture --host-arch "$arch" --query DEB_HOST_GNU_TYPE \
            2> /dev/null | tr _ -)
        prerequisites | grep -x -- "$compiler" > /dev/null ||
            { say "prerequisites.txt does not name $compiler, $arch's cross compiler"; return 1; }
        if [[ $arch == arm64 ]]; then continue; fi
        cmake --workflow --preset "dev-$arch"
        # qemu-user refuses seccomp, so there the rows that need fail_syscall skip, saying why;
        # natively, every row runs.
        if [[ $how == native ]]; then
            only_expected_skips "build/dev-$arch"
        else
            only_expected_skips "build/dev-$arch" "$qemu_user_skips"
        fi
        built+=("$arch")
    done
    # An architecture nobody named still builds the test tools and passes the suite, with the
    # rows that need a filter skipped for want of its seccomp architecture.
    local unknown=build/dev-unknown-arch
    cmake --preset dev-ppc64el -B "$unknown" -DWORDLIST_CROSS_ARCH=ppc64
    cmake --build "$unknown"
    ctest --test-dir "$unknown" --output-on-failure --no-tests=error
    only_expected_skips "$unknown" ': fail_syscall cannot filter system calls here: .* not one'
    say "the suite passes on ${built[*]} and ppc64"
}
