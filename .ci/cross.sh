# SPDX-License-Identifier: MIT
# The cross stage: the suite cross-built for armel, armhf, i386, ppc64el, riscv64 and s390x, run
# under qemu-user and i386's natively (arm64's is the arm64 stage's); and for big-endian ppc64,
# whose seccomp architecture the test tools do not know.

needs build test cross

stage_cross() {
    local arch
    # qemu-user refuses seccomp, so there the rows that need fail_syscall skip, saying why; an
    # x86-64 kernel runs i386's programs itself, and there every row runs.
    for arch in armel armhf ppc64el riscv64 s390x; do
        cmake --workflow --preset "dev-$arch"
        only_expected_skips "build/dev-$arch" "$qemu_user_skips"
    done
    cmake --workflow --preset dev-i386
    only_expected_skips build/dev-i386
    # An architecture nobody named still builds the test tools and passes the suite, with the
    # rows that need a filter skipped for want of its seccomp architecture.
    local unknown=build/dev-unknown-arch
    cmake --preset dev-ppc64el -B "$unknown" -DWORDLIST_CROSS_ARCH=ppc64
    cmake --build "$unknown"
    ctest --test-dir "$unknown" --output-on-failure --no-tests=error
    only_expected_skips "$unknown" ': fail_syscall cannot filter system calls here: .* not one'
    # Where the build machine cannot run the programs (armhf's, with no binfmt_misc handler for
    # them) and there is no emulator, the suite is built all the same, and CTest given none of it.
    local unrun=build/dev-cross-unrun
    cmake --preset dev-armhf -B "$unrun" -DWORDLIST_CROSS_NATIVE=ON > "$scratch/unrun.log"
    grep -q "The suite is built, not run" "$scratch/unrun.log"
    cmake --build "$unrun"
    [[ -x $unrun/tests/wordlist_tests ]]
    ctest --test-dir "$unrun" --show-only | grep -qx "Total Tests: 0"
    say "the suite passes on armel, armhf, i386, ppc64el, riscv64, s390x and ppc64"
}
