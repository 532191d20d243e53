# SPDX-License-Identifier: MIT
# The packages that more than one stage checks, made once a run: the .tar.gz and the source package
# by their workflows, the Debian packages by dpkg-buildpackage.

# The commit's files, in build/debian/NAME-VERSION, where the Debian packages are built from.
debian_tree() {
    rm -rf build/debian
    mkdir -p build/debian
    git archive --prefix="$debian_name-$debian_version/" HEAD | tar -x -C build/debian
}

# The Debian source and binary packages, made by dpkg-buildpackage with the suite run, in
# build/debian, with the build log beside them.
debian_packages() {
    debian_tree
    (cd "build/debian/$debian_name-$debian_version" && dpkg-buildpackage --no-sign) \
        > build/debian/build.log 2>&1 ||
        { tail -40 build/debian/build.log; say "dpkg-buildpackage failed"; return 1; }
}

# The .tar.gz, the source package and the Debian packages, made once a run: the stages after the
# first that needs them check the same ones.
make_packages() {
    if [[ -e $scratch/packages-made ]]; then return 0; fi
    cmake --workflow --preset package
    cmake --workflow --preset package-source
    debian_packages
    touch "$scratch/packages-made"
}
