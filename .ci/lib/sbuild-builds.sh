# SPDX-License-Identifier: MIT
# sbuild's builds of the Debian packages, as the sbuild and piuparts stages make them: the source
# package, the clean chroots, the builds as the builder account. These functions are called with
# `||` or in the background, where bash's set -e does not stop them: each checks what can fail.

# buildd_chroot TARBALL RELEASE: a clean Debian RELEASE chroot for sbuild, as Debian's buildds
# have it (mmdebstrap's buildd variant), with apt-utils, whose solver sbuild's cross builds use:
# where a chroot lacks it, sbuild copies in the build machine's, which fails in another release's
# chroot.
buildd_chroot() {
    mmdebstrap --variant=buildd --include=apt-utils "$2" "$1" "$(debian_archive)"
}

# buildd_tarball RELEASE: prints the path of buildd_chroot's RELEASE chroot, in CI's cache.
buildd_tarball() { cached_tarball sbuild "$1-amd64" tar.zst buildd_chroot "$1"; }

# sbuild_source NAME: the commit's Debian source package, made by dpkg-source in $scratch/NAME,
# which the builder account owns, and copied to build/NAME.
sbuild_source() {
    local directory=$scratch/$1 tree=$debian_name-$debian_version
    rm -rf "$directory" "build/$1" &&
        mkdir -p "$directory" "$(dirname "build/$1")" &&
        git archive --prefix="$tree/" HEAD | tar -x -C "$directory" &&
        (cd "$directory" && dpkg-source --build "$tree" > /dev/null && rm -r "$tree") &&
        chown -R builder: "$directory" &&
        cp -R "$directory" "build/$1" ||
        { say "the Debian source package was not made in $directory and build/$1"; return 1; }
}

# sbuild_package RELEASE ARCH SOURCE NAME: the Debian packages for ARCH, built by sbuild from the
# source package that sbuild_source made as SOURCE, in a clean RELEASE chroot, natively for the
# build machine's architecture and with the cross profile for any other, the suite compiled in
# both: built in $scratch/NAME, as the builder account, and the .debs, .changes and sbuild's log
# copied to build/NAME. sbuild's unshare mode needs subordinate ids, which the builder account
# has and root has not.
sbuild_package() {
    local release=$1 arch=$2 source=$scratch/$3 directory=$scratch/$4 tarball home options=()
    tarball=$(buildd_tarball "$release") || return 1
    home=$(getent passwd builder | cut -d: -f6) && [[ -n $home ]] ||
        { say "there is no builder account to build with"; return 1; }
    if [[ $arch != "$(dpkg --print-architecture)" ]]; then
        options=(--host="$arch" --profiles=cross)
    fi
    rm -rf "$directory" "build/$4" &&
        mkdir -p "$directory" "$(dirname "build/$4")" &&
        chown builder: "$directory" ||
        { say "$directory was not made for the builder account"; return 1; }
    builder_reaches "$source" && builder_reaches "$directory" || return 1
    # sbuild would add nocheck to a cross build where DEB_BUILD_OPTIONS is unset.
    local built=0
    (cd "$directory" && runuser -u builder -- env HOME="$home" \
        DEB_BUILD_OPTIONS="parallel=$(nproc)" sbuild --chroot-mode=unshare --dist="$release" \
        --chroot="$tarball" --no-run-lintian "${options[@]}" \
        "$source/${debian_name}_$debian_version.dsc") > "$directory/sbuild.out" 2>&1 || built=$?
    cp -R "$directory" "build/$4" ||
        { say "sbuild's build for $arch on Debian $release was not copied to build/$4"; return 1; }
    if ((built != 0)); then
        tail -40 "$directory"/*.build 2> /dev/null || tail -40 "$directory/sbuild.out"
        say "sbuild failed to build for $arch on Debian $release (all in build/$4)"
        return 1
    fi
}
