# SPDX-License-Identifier: MIT
# The reproducible stage: reprotest on each package, then the variations it does not make.

stage_needs=(build release test packages reproducible)

# The .tar.gz as reproducible archives are made: its top directory first, every member owned by
# 0/0, in name order.
archive_is_canonical() {
    tar -tvzf "$tarball" --numeric-owner > "$scratch/listing"
    head -1 "$scratch/listing" | grep -q "^drwxr-xr-x 0/0 .* $tarball_name/$" ||
        { say "$tarball does not start with its top directory, rwxr-xr-x 0/0"; return 1; }
    if grep -v ' 0/0 ' "$scratch/listing"; then
        say "$tarball has members not owned by 0/0"
        return 1
    fi
    tar -tzf "$tarball" > "$scratch/names"
    LC_ALL=C sort --check "$scratch/names" || { say "$tarball is not in name order"; return 1; }
}

# reprotest 0.7.23 runs `sudo -h localhost ...`, which sudo 1.9 refuses ("you are not permitted
# to use the -h option with ..."); this sudo, in $scratch/reprotest-bin, drops the two words and
# runs the real one.
sudo_wrapper() {
    mkdir -p "$scratch/reprotest-bin"
    printf '#!/bin/sh\nif [ "$1" = -h ] && [ "$2" = localhost ]; then shift 2; fi\nexec %s "$@"\n' \
        "$(command -v sudo)" > "$scratch/reprotest-bin/sudo"
    chmod +x "$scratch/reprotest-bin/sudo"
}

# The package a package workflow makes.
package_of() {
    case $1 in
    package) echo "$tarball" ;;
    package-source) echo "$source_package" ;;
    esac
}

# same_packages "PRESET..." DIRECTORY [COMMAND...]: the packages of the PRESETs' workflows, built
# in the clone DIRECTORY with each command run through COMMAND (env, runuser), are the same bytes
# as this checkout's.
same_packages() {
    local presets=$1 directory=$2 preset package
    shift 2
    for preset in $presets; do
        (cd "$directory" && "$@" cmake --workflow --preset "$preset" > /dev/null)
        package=$(package_of "$preset")
        cmp "$package" "$directory/$package"
    done
}

# reprotest_ok WHAT COMMAND...: COMMAND, a reprotest run, reports "Reproduction successful".
reprotest_ok() {
    local what=$1
    shift
    "$@" > "$scratch/reprotest.log" 2>&1 ||
        {
            grep -v "^  " "$scratch/reprotest.log" | tail -40
            say "reprotest failed for $what"
            return 1
        }
    grep -q "^Reproduction successful" "$scratch/reprotest.log"
    say "reprotest: $what: reproduction successful"
}

# reprotest_in DIRECTORY OPTION...: reprotest, with the sudo it can use, in DIRECTORY.
reprotest_in() {
    (cd "$1" && PATH=$scratch/reprotest-bin:$PATH reprotest --min-cpus="$(nproc)" "${@:2}")
}

# reprotest_preset PRESET ARTIFACT (in a mount namespace of its own): reprotest builds the
# PRESET's package twice from a clone, varying everything it can: the environment, build path,
# kernel, ASLR, CPU count, time (faketime), user and group (the builder account), file ordering
# (disorderfs), host and domain name, home, locales, PATH, time zone and umask. disorderfs runs
# as the builder, which needs /dev/fuse open to all, as Debian's udev makes it: a node of that
# mode is bound over it.
reprotest_preset() {
    mkdir -p "$scratch/fuse"
    mount -t tmpfs tmpfs "$scratch/fuse"
    mknod -m 0666 "$scratch/fuse/fuse" c 10 229
    mount --bind "$scratch/fuse/fuse" /dev/fuse
    reprotest_in "$scratch/reprotest-src" \
        --vary=+all,user_group.available+=builder:builder,domain_host.use_sudo=1 \
        "cmake --workflow --preset $1" "$2"
}

# built_on_tmpfs DIRECTORY CHECKOUT PACKAGE... (in a mount namespace of its own): the packages,
# built from a clone of CHECKOUT on a tmpfs mounted on DIRECTORY, by the builder account under
# umask 077 with Ninja, are the same bytes as CHECKOUT's.
built_on_tmpfs() {
    local directory=$1 checkout=$2 preset package
    shift 2
    mount -t tmpfs -o mode=0755,uid="$(id -u builder)" tmpfs "$directory"
    git clone --quiet "$checkout" "$directory/wordlist"
    chown -R builder: "$directory/wordlist"
    cd "$directory/wordlist"
    for preset in package package-source; do
        runuser -u builder -- env HOME=/nonexistent CMAKE_GENERATOR=Ninja \
            bash -c "umask 077 && cmake --workflow --preset $preset" > /dev/null
    done
    for package in "$@"; do
        cmp "$checkout/$package" "$package"
    done
}

stage_reproducible() {
    if ((EUID != 0)); then
        say "the reproducible stage builds as another account and mounts file systems:" \
            "run it as root"
        return 1
    fi
    builder_workspace
    read_package_names
    make_packages > /dev/null
    archive_is_canonical
    sudo_wrapper
    local preset artifact
    for preset in package package-source; do
        artifact=$(package_of "$preset")
        rm -rf "$scratch/reprotest-src"
        git clone --quiet "$PWD" "$scratch/reprotest-src"
        reprotest_ok "$artifact" in_mount_namespace reprotest_preset "$preset" "$artifact"
    done
    # The Debian packages, by reprotest in its Debian mode on the unpacked source package
    # (dpkg-buildpackage, the suite run): every variation above but the account, as reprotest
    # hands the other account the tree and not its parent, where dpkg-buildpackage writes.
    rm -rf "$scratch/debian-source"
    dpkg-source --extract "$dsc" "$scratch/debian-source" > /dev/null
    reprotest_ok "the Debian packages" reprotest_in "$scratch/debian-source" \
        --vary=+all,-user_group,domain_host.use_sudo=1 .

    # What reprotest does not vary. The file system: a tmpfs, built by the builder account under
    # umask 077 with Ninja, against this checkout's disk; and a path with a space in it, which
    # dpkg-buildflags does not map.
    local elsewhere="$scratch/on tmpfs" spaced="$scratch/with a space/wordlist"
    mkdir -p "$elsewhere"
    chown builder: "$elsewhere"
    in_mount_namespace built_on_tmpfs "$elsewhere" "$PWD" "$tarball" "$source_package"
    say "the packages are the same bytes built on tmpfs by another account"
    git clone --quiet "$PWD" "$spaced"
    same_packages "package package-source" "$spaced"
    # The Debian packages from there too: dpkg-buildflags leaves a path with a space unmapped,
    # which the build's own flags map.
    (cd "$spaced" && dpkg-buildpackage --no-sign --build=binary) > "$scratch/spaced.log" 2>&1 ||
        { tail -40 "$scratch/spaced.log"; say "dpkg-buildpackage failed in $spaced"; return 1; }
    cmp "$deb" "$(dirname "$spaced")/$(basename "$deb")"
    # An empty SOURCE_DATE_EPOCH is no SOURCE_DATE_EPOCH to the project. Clang 19 refuses an
    # empty one itself, as it does any other that is not a number, so there the .tar.gz, which
    # Clang builds, is left out.
    local empty_epoch="package package-source"
    if ! echo 'int main() {}' |
        SOURCE_DATE_EPOCH= clang++ -x c++ -fsyntax-only - 2> /dev/null; then
        say "clang++ refuses an empty SOURCE_DATE_EPOCH, so the .tar.gz is left out of that check"
        empty_epoch="package-source"
    fi
    same_packages "$empty_epoch" "$spaced" env SOURCE_DATE_EPOCH=
    # The source package, unpacked inside another git repository whose commit is of another time.
    git init --quiet "$scratch/outer"
    GIT_COMMITTER_DATE=2001-01-01T00:00:00Z git -C "$scratch/outer" -c user.name=ci \
        -c user.email=ci@example.org commit --quiet --allow-empty -m outer
    tar -xzf "$source_package" -C "$scratch/outer"
    same_packages "package" "$scratch/outer/$source_name"
    # A checkout that belongs to another account than the one who builds it (git calls it
    # dubious).
    git clone --quiet "$PWD" "$scratch/owned"
    chown -R builder: "$scratch/owned"
    same_packages "package package-source" "$scratch/owned"
    say "the packages are the same bytes on every path"
}

