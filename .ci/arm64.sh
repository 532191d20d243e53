# SPDX-License-Identifier: MIT
# The arm64 stage: the suite under qemu-aarch64, and the arm64 .tar.gz.

stage_needs=(build test arm64)

stage_arm64() {
    read_package_names
    # The suite under qemu-aarch64 (which refuses seccomp, so the rows that need fail_syscall are
    # skipped there, each saying why), and the .tar.gz, checked as on x86-64. The arm64 .deb is
    # sbuild's, as the documents make it, in the docs stage.
    cmake --workflow --preset dev-arm64
    only_expected_skips build/dev-arm64 "$qemu_user_skips"
    cmake --workflow --preset package-arm64
    local name
    name=$(tarball_name_of build/package-arm64)
    local arm64_tarball=build/package-arm64/$name.tar.gz
    local unpacked=$scratch/arm64
    check_sums "$arm64_tarball"
    rm -rf "$unpacked"
    mkdir "$unpacked"
    tar -xzf "$arm64_tarball" -C "$unpacked"
    local program=$unpacked/$name/bin/wordlist status=0
    qemu-aarch64 "$program" | cmp - "$expected"
    qemu-aarch64 "$program" > /dev/full 2> "$scratch/arm64-errors" || status=$?
    [[ $status == 1 &&
        $(< "$scratch/arm64-errors") == "wordlist: write error: No space left on device" ]]
    grep -q "statically linked for aarch64 Linux" "$unpacked/$name/share/doc/wordlist/NOTICE"
    say "the arm64 .tar.gz prints the same bytes and reports a full disk as on x86-64"
}

