# SPDX-License-Identifier: MIT
# The cross stage: the suite cross-built for armel, armhf, i386, ppc64el, riscv64 and s390x, run
# under qemu-user and i386's natively (arm64's is the arm64 stage's); and for big-endian ppc64,
# whose seccomp architecture the test tools do not know. A cross build with no emulator, which
# builds the suite and runs none of it, is the sbuild stage's, as sbuild builds it.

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
    say "the suite passes on armel, armhf, i386, ppc64el, riscv64, s390x and ppc64"
}
