# SPDX-License-Identifier: MIT
# The sbuild stage: the Debian packages built by sbuild in clean Debian 12 and 13 chroots, and
# cross-built for arm64; autopkgtest on each in a clean testbed.

needs packages chroots arm64

# sbuild_in DIRECTORY SUITE SBUILD-OPTION...: sbuild builds the source package in a clean chroot
# of SUITE, leaving what it makes and its log in DIRECTORY. The .changes names the distribution
# the changelog does, which the chroot's is not.
sbuild_in() {
    local directory=$1 suite=$2 source
    shift 2
    source=$(realpath "$dsc")
    rm -rf "$directory"
    mkdir -p "$directory"
    (cd "$directory" && with_subids sbuild --chroot-mode=unshare \
        --chroot="$cache/sbuild/$suite-amd64.tar.zst" \
        --dist="$debian_distribution" --no-run-lintian \
        --no-run-piuparts --no-run-autopkgtest "$@" "$source") > "$directory/sbuild.log" 2>&1 ||
        { tail -40 "$directory/sbuild.log"; say "sbuild failed in Debian $suite $*"; return 1; }
}

stage_sbuild() {
    set_names
    # The source package only: sbuild builds the rest.
    debian_tree
    (cd build/debian && dpkg-source --build "$debian_name-$debian_version" > /dev/null)
    local suite directory packages
    for suite in bookworm trixie; do
        chroot_tarball "$suite"
        directory=build/sbuild/$suite
        packages=$directory/${debian_name}_${debian_version}
        sbuild_in "$directory" "$suite" --source
        grep -q "^100% tests passed" "${packages}_amd64.build" ||
            { say "sbuild did not run the suite in Debian $suite"; return 1; }
        lintian_clean "${packages}_amd64.changes"
        # The project's own suite, its cases run against the installed program, in a clean
        # testbed of the same release. Its chroot has no package lists until apt-get update.
        with_subids autopkgtest --apt-upgrade "${packages}_amd64.deb" "$dsc" -- \
            unshare --tarball "$cache/sbuild/$suite-amd64.tar.zst" \
            > "$directory/autopkgtest.log" 2>&1 ||
            {
                tail -40 "$directory/autopkgtest.log"
                say "autopkgtest failed in Debian $suite"
                return 1
            }
        say "Debian $suite: sbuild builds the packages with the suite run; autopkgtest passes"
    done

    # Cross-built for arm64, as Debian's buildds cross-build: no suite, as nothing runs arm64
    # programs there.
    directory=build/sbuild/arm64
    packages=$directory/${debian_name}_${debian_version}_arm64
    sbuild_in "$directory" bookworm --host=arm64 --profiles=cross,nocheck
    [[ $(dpkg-deb --field "$packages.deb" Architecture) == arm64 ]]
    lintian_clean "$packages.changes"
    rm -rf "$scratch/arm64-deb"
    dpkg-deb -x "$packages.deb" "$scratch/arm64-deb"
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$scratch/arm64-deb/usr/bin/wordlist" | cmp - "$expected"
    hardened "$scratch/arm64-deb/usr/bin/wordlist" arm64
    say "the arm64 .deb, cross-built by sbuild, prints the same bytes as on x86-64"
}

