# SPDX-License-Identifier: MIT
# The sbuild stage: the Debian packages cross-built by sbuild in clean chroots for every
# architecture Debian 13 releases but amd64, with the cross profile and the suite compiled, run
# where the build machine runs the programs (i386's); each architecture's packages lintian-clean
# with the source package, hardened, and their program printing the five lines.

stage_needs=(build packages chroots cross)

# Each architecture's builds come from one clean Debian 12 chroot, but riscv64's, which Debian 12
# does not release: the archive CI reaches lacks Debian 13's C library for armel, ppc64el and s390x.
sbuild_release() { if [[ $1 == riscv64 ]]; then echo trixie; else echo bookworm; fi; }

# sbuild_and_check ARCH: sbuild's build for ARCH, in build/sbuild/ARCH, and what it built checked:
# the suite compiled, and run where the build machine runs ARCH's programs itself, the log saying
# so where it is not; the program printing the five lines, and hardened.
sbuild_and_check() {
    local arch=$1 directory=build/sbuild/$1 log
    sbuild_package "$(sbuild_release "$arch")" "$arch" sbuild/source "sbuild/$arch" || return 1
    log=$directory/${debian_name}_${debian_version}_$arch.build
    grep -Eq "$suite_built_line" "$log" ||
        { say "sbuild's $arch build did not compile the suite"; return 1; }
    if [[ $arch == i386 ]]; then
        grep -Eq "$suite_passed_line" "$log" && ! grep -q '\*\*\*Skipped' "$log" ||
            { say "sbuild's i386 build did not run every row of the suite"; return 1; }
    else
        grep -Eq "$suite_unrun_line" "$log" ||
            { say "sbuild's $arch build did not say that it left the suite unrun"; return 1; }
    fi
    local unpacked=$scratch/sbuild/$arch
    rm -rf "$unpacked"
    mkdir -p "$(dirname "$unpacked")"
    dpkg-deb -x "$directory/${debian_name}_${debian_version}_$arch.deb" "$unpacked"
    program_runs "$arch" "$unpacked/usr/bin/wordlist" ||
        { say "the $arch package's program does not print the five lines"; return 1; }
    # hardening-check finds stack clash protection in x86 code alone, and disassembles with the
    # build machine's objdump, which says so: elsewhere it reports that check unknown.
    hardened "$unpacked/usr/bin/wordlist" "$arch" > "$scratch/sbuild-hardened-$arch" ||
        { cat "$scratch/sbuild-hardened-$arch"; say "the $arch program is not hardened"; return 1; }
}

# program_runs ARCH PROGRAM: PROGRAM, built for ARCH, prints the five lines: on i386 natively, as
# an x86-64 kernel runs i386's programs itself; elsewhere under qemu-user, with the C and C++
# libraries of the release it was built on, unpacked from the archive (mmdebstrap's extract
# variant installs nothing) with the links a merged /usr has. Called with `||`, where set -e does
# not stop it: each command that can fail is checked.
program_runs() {
    local arch=$1 program=$2 libraries=$scratch/sbuild-libraries/$1 log cpu directory link
    log=$scratch/sbuild-libraries-$arch.log
    if [[ $arch == i386 ]]; then
        "$program" | cmp - "$expected"
        return
    fi
    rm -rf "$libraries" && mkdir -p "$(dirname "$libraries")" || return 1
    mmdebstrap --variant=extract --architectures="$arch" --include=libc6,libstdc++6,libgcc-s1 \
        "$(sbuild_release "$arch")" "$libraries" "$(debian_archive)" > "$log" 2>&1 ||
        { tail -20 "$log"; say "mmdebstrap failed for $arch"; return 1; }
    for directory in lib lib32 lib64; do
        if [[ -d $libraries/usr/$directory && ! -e $libraries/$directory ]]; then
            ln -s "usr/$directory" "$libraries/$directory" || return 1
        fi
    done
    # qemu-user looks for the loader under -L, but follows a link that names a whole path (ppc64el's
    # /lib64/ld64.so.2) on the build machine.
    while IFS= read -r link; do
        ln -sfn "$libraries$(readlink "$link")" "$link" || return 1
    done < <(find "$libraries" -type l -lname '/*')
    cpu=$(dpkg-architecture --host-arch "$arch" --query DEB_HOST_GNU_CPU 2> /dev/null) &&
        cpu=$(cmake -DGNU_CPU="$cpu" -P cmake/toolchains/qemu-user.cmake) || return 1
    "qemu-$cpu" -L "$libraries" "$program" | cmp - "$expected"
}

# The builds run at once: most of each is unpacking the chroot and installing into it, one
# package at a time.
stage_sbuild() {
    builder_workspace
    read_package_names
    # The architectures of the cross presets, which are every one Debian 13 releases but amd64.
    local sbuild_architectures
    mapfile -t sbuild_architectures < <(cross_architectures | cut -d ' ' -f 1)
    sbuild_source sbuild/source
    local arch release pids=()
    # Each chroot is made before the builds that share it start.
    for release in $(for arch in "${sbuild_architectures[@]}"; do sbuild_release "$arch"; done |
        sort -u); do
        buildd_tarball "$release" > /dev/null &
        pids+=($!)
    done
    wait_all "${pids[@]}"
    pids=()
    for arch in "${sbuild_architectures[@]}"; do
        sbuild_and_check "$arch" &
        pids+=($!)
    done
    wait_all "${pids[@]}"
    local packages=()
    for arch in "${sbuild_architectures[@]}"; do packages+=("build/sbuild/$arch/"*.deb); done
    lintian_clean "build/sbuild/source/${debian_name}_$debian_version.dsc" "${packages[@]}"
    say "sbuild's builds for ${sbuild_architectures[*]} are lintian-clean and hardened, and" \
        "each program prints the five lines"
}
