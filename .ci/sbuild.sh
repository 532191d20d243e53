# SPDX-License-Identifier: MIT
# The sbuild stage: the Debian packages cross-built by sbuild in clean chroots for each
# architecture of the cross presets, with the cross profile and the suite compiled, and run where
# the presets say that the build machine runs the programs itself; each architecture's packages
# lintian-clean with the source package, hardened, and their program printing the five lines.

stage_needs=(build packages chroots cross)

# sbuild_release ARCH: the release whose clean chroot ARCH's packages are built in: the oldest of
# the stage's releases of which the archive CI reaches holds ARCH's C library.
sbuild_release() {
    local releases release
    releases=$(releases_with sbuild) || return 1
    for release in $releases; do
        if ! release_lacks "$release" "$1"; then
            echo "$release"
            return 0
        fi
    done
    say "the archive CI reaches holds $1's C library for none of the sbuild stage's releases" \
        "($(paste -s -d ' ' <<< "$releases"); .ci/lib/releases.sh)"
    return 1
}

# sbuild_and_check ARCH RELEASE HOW: sbuild's build for ARCH in a clean RELEASE chroot, in
# build/sbuild/ARCH, and what it built checked: the suite compiled, and run where HOW is native
# (the build machine runs ARCH's programs itself), the log saying so where it is not; the program
# printing the five lines, and hardened.
sbuild_and_check() {
    local arch=$1 release=$2 how=$3 directory=build/sbuild/$1 log
    sbuild_package "$release" "$arch" sbuild/source "sbuild/$arch" || return 1
    log=$directory/${debian_name}_${debian_version}_$arch.build
    grep -Eq "$suite_built_line" "$log" ||
        { say "sbuild's $arch build did not compile the suite"; return 1; }
    if [[ $how == native ]]; then
        grep -Eq "$suite_passed_line" "$log" && ! grep -q '\*\*\*Skipped' "$log" ||
            { say "sbuild's $arch build did not run every row of the suite"; return 1; }
    else
        grep -Eq "$suite_unrun_line" "$log" ||
            { say "sbuild's $arch build did not say that it left the suite unrun"; return 1; }
    fi
    local unpacked=$scratch/sbuild/$arch
    rm -rf "$unpacked"
    mkdir -p "$(dirname "$unpacked")"
    dpkg-deb -x "$directory/${debian_name}_${debian_version}_$arch.deb" "$unpacked"
    program_runs "$arch" "$release" "$how" "$unpacked/usr/bin/wordlist" ||
        { say "the $arch package's program does not print the five lines"; return 1; }
    # hardening-check finds stack clash protection in x86 code alone, and disassembles with the
    # build machine's objdump, which says so: elsewhere it reports that check unknown.
    hardened "$unpacked/usr/bin/wordlist" "$arch" > "$scratch/sbuild-hardened-$arch" ||
        { cat "$scratch/sbuild-hardened-$arch"; say "the $arch program is not hardened"; return 1; }
}

# program_runs ARCH RELEASE HOW PROGRAM: PROGRAM, built for ARCH on RELEASE, prints the five
# lines: natively where HOW is native; elsewhere under qemu-user, with RELEASE's C and C++
# libraries, unpacked from the archive (mmdebstrap's extract variant installs nothing) with the
# links a merged /usr has. Called with `||`, where set -e does not stop it: each command that can
# fail is checked.
program_runs() {
    local arch=$1 release=$2 how=$3 program=$4 libraries=$scratch/sbuild-libraries/$1 log cpu
    local directory link
    log=$scratch/sbuild-libraries-$arch.log
    if [[ $how == native ]]; then
        "$program" | cmp - "$expected"
        return
    fi
    rm -rf "$libraries" && mkdir -p "$(dirname "$libraries")" || return 1
    mmdebstrap --variant=extract --architectures="$arch" --include=libc6,libstdc++6,libgcc-s1 \
        "$release" "$libraries" "$(debian_archive)" > "$log" 2>&1 ||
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
    # The architectures of the cross presets, each with the release it is built on and how the
    # build machine runs its programs, as the presets say.
    local presets arch how release sbuild_architectures=() pids=()
    local -A release_of how_of
    presets=$(cross_architectures)
    while read -r arch how; do
        sbuild_architectures+=("$arch")
        release_of[$arch]=$(sbuild_release "$arch")
        how_of[$arch]=$how
    done <<< "$presets"
    sbuild_source sbuild/source
    # Each chroot is made before the builds that share it start.
    for release in $(printf '%s\n' "${release_of[@]}" | sort -u); do
        buildd_tarball "$release" > /dev/null &
        pids+=($!)
    done
    wait_all "${pids[@]}"
    pids=()
    for arch in "${sbuild_architectures[@]}"; do
        sbuild_and_check "$arch" "${release_of[$arch]}" "${how_of[$arch]}" &
        pids+=($!)
    done
    wait_all "${pids[@]}"
    local packages=()
    for arch in "${sbuild_architectures[@]}"; do packages+=("build/sbuild/$arch/"*.deb); done
    lintian_clean "build/sbuild/source/${debian_name}_$debian_version.dsc" "${packages[@]}"
    say "sbuild's builds for ${sbuild_architectures[*]} are lintian-clean and hardened, and" \
        "each program prints the five lines"
}
