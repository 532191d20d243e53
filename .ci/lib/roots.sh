# SPDX-License-Identifier: MIT
# CI's cache, and the Debian systems kept in it: the roots that the root stages run the stages
# in, and the tarballs (sbuild's chroots, piuparts's and the docs stage's systems) that
# several stages make the same way.

# What CI makes once and reuses for a day; WORDLIST_CI_CACHE puts it elsewhere, on a larger disk
# or apart from another run's.
cache=${WORDLIST_CI_CACHE:-/var/cache/wordlist-ci}

# The Debian archive this machine's apt sources name for its own release.
debian_archive() {
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    apt-get indextargets --format '$(REPO_URI) $(CODENAME)' |
        awk -v codename="$codename" '$2 == codename { print $1; exit }'
}

# Refuses to go on while anything is mounted under ROOT: removing it would reach what is mounted
# there (a bound /dev is the machine's own).
nothing_mounted_under() {
    if findmnt --list --noheadings --output TARGET | grep -q "^$1\(/\|$\)"; then
        findmnt --list --output TARGET | grep "^$1\(/\|$\)"
        say "$1 has file systems mounted in it"
        return 1
    fi
}

# in_mount_namespace FUNCTION ARG...: runs FUNCTION, any of CI's, in a mount namespace of its own,
# so that what it mounts ends with it. It sees the exported variables only.
in_mount_namespace() {
    unshare --mount --propagation private --fork \
        bash -c "set -euo pipefail; shopt -s inherit_errexit; $(declare -f); \"\$@\"" \
        in-mount-namespace "$@"
}

# in_root ROOT COMMAND...: runs COMMAND in the Debian root ROOT, in a mount namespace of its own
# with proc, sys, /dev and a tmpfs /tmp mounted, which all end with the command. The root is
# bound onto itself and made the namespace's root (pivot_root, the machine's own root detached
# from it), not a chroot: so the stages can make mount namespaces inside it, and user namespaces,
# which the kernel refuses to a chrooted process (the unshare modes of sbuild, mmdebstrap and
# autopkgtest, as the documents run them).
in_root() { in_mount_namespace root_mounted "$@"; }
root_mounted() {
    local root=$1
    shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    cp /etc/resolv.conf /etc/hosts "$root/etc/"
    # The certificate authorities this machine trusts, as it reaches the network through them,
    # for npm (Node.js adds NODE_EXTRA_CA_CERTS to its own); the root's /etc/ssl stays the root's,
    # for its ca-certificates to write.
    cp /etc/ssl/certs/ca-certificates.crt "$root/tmp/machine-certificates.crt"
    mkdir -p "$root/.machine"
    cd "$root"
    pivot_root . .machine
    umount --lazy /.machine
    cd /
    /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
        NODE_EXTRA_CA_CERTS=/tmp/machine-certificates.crt \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# archive_installable SUITE [MMDEBSTRAP_OPTION...]: where even a minimal Debian SUITE system
# cannot be installed from the archive, as happens to testing while packages migrate, says so,
# apart from any fault of the project's, and fails.
archive_installable() {
    local suite=$1
    shift
    mmdebstrap --variant=minbase "$@" "$suite" /dev/null "$(debian_archive)" > /dev/null 2>&1 || {
        say "Debian $suite's archive cannot be installed from now: mmdebstrap fails to make" \
            "even its minimal system, with none of the project's packages. That is the" \
            "archive's state, not a fault of the project's; try again when it has moved on."
        return 1
    }
}

# The options for apt with which mmdebstrap makes a Debian SUITE system, one a line, which the
# system keeps: where SUITE's archive lags (the list of releases), its Valid-Until is not checked.
archive_apt_options() {
    local words
    words=$(release_words "$1")
    if grep -qx lags <<< "$words"; then echo '--aptopt=Acquire::Check-Valid-Until "false"'; fi
}

# A Debian root for SUITE under $cache, with every prerequisite installed: made with mmdebstrap
# the first time, kept, and brought up to date when it is a day old. Only with the root's lock
# held (with_root).
debian_root() {
    local suite=$1 root=$cache/$1 apt_options
    mapfile -t apt_options < <(archive_apt_options "$suite")
    if [[ ! -e $root/.ready ]]; then
        nothing_mounted_under "$root"
        rm -rf "$root"
        mkdir -p "$(dirname "$root")"
        # The prerequisites are dependencies, some with alternatives, which apt-get satisfy
        # reads and mmdebstrap's --include, which takes names, does not; the hook is a shell
        # command, in which each is quoted (a|b).
        local satisfy
        satisfy="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get satisfy --yes"
        satisfy+=" --no-install-recommends $(prerequisites | sed "s/.*/'&'/" | paste -s -d ' ')"
        local architectures packages
        mapfile -t packages < <(prerequisites)
        architectures=$( (dpkg --print-architecture && foreign_architectures "${packages[@]}") |
            paste -s -d ,)
        say "making a Debian $suite root in $root"
        mmdebstrap --variant=minbase --architectures="$architectures" "${apt_options[@]}" \
            --customize-hook="$satisfy" \
            "$suite" "$root" "$(debian_archive)" >&2 || {
            archive_installable "$suite" "${apt_options[@]}" || return 1
            say "mmdebstrap could not make the Debian $suite root with prerequisites.txt" \
                "(apt's reason above)"
            return 1
        }
        # fusermount reads the mounts from /etc/mtab, which Debian 12's and 13's minbase leave
        # out and testing's has.
        if [[ ! -L $root/etc/mtab && ! -e $root/etc/mtab ]]; then
            ln -s ../proc/self/mounts "$root/etc/mtab"
        fi
        touch "$root/.ready"
    elif [[ -n $(find "$root/.ready" -mmin +1440) ]]; then
        say "bringing the Debian $suite root up to date"
        in_root "$root" sh -c 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get -y upgrade'
        touch "$root/.ready"
    fi
    # What prerequisites.txt has gained since the root was made is installed into it.
    local added
    mapfile -t added < <(DPKG_ADMINDIR=$root/var/lib/dpkg missing_prerequisites)
    if ((${#added[@]})); then
        say "installing into the Debian $suite root what prerequisites.txt has gained:" \
            "${added[*]}"
        local arch
        for arch in $(foreign_architectures "${added[@]}"); do
            in_root "$root" dpkg --add-architecture "$arch"
        done
        in_root "$root" sh -c 'apt-get update &&
            DEBIAN_FRONTEND=noninteractive apt-get -y satisfy "$@"' satisfy "${added[@]}"
    fi
}

# with_root SUITE FUNCTION ARG...: runs FUNCTION holding the lock of the Debian root for SUITE,
# $cache/SUITE.lock: a run makes the root, brings it up to date and runs the stages in its clone
# there, all of which another run would undo, so a second run waits for the first, saying so.
with_root() {
    local suite=$1 lock=$cache/$1.lock fd
    shift
    mkdir -p "$cache"
    exec {fd}>> "$lock"
    if ! flock --nonblock "$fd"; then
        say "waiting for the Debian $suite root, which another run is using (the lock $lock)"
        flock "$fd"
        say "the Debian $suite root is this run's now"
    fi
    "$@"
    exec {fd}>&-
}

# enter SUITE [NAME=VALUE...] [COMMAND...]: runs COMMAND (a shell, by default) inside the Debian
# root for SUITE, with the NAMEs set as env sets them, in /ci/wordlist there, a clone of this
# commit, which stays until the next one is made. Only with the root's lock held (with_root).
enter() {
    local suite=$1 root=$cache/$1
    shift
    debian_root "$suite"
    nothing_mounted_under "$root"
    rm -rf "$root/ci"
    git clone --quiet "$PWD" "$root/ci/wordlist"
    in_root "$root" bash -c 'cd /ci/wordlist && exec env "$@"' in-root "${@:-bash}"
}

# stages_in_root SUITE [LINTIAN-TAG...]: runs this commit's stages before the roots' inside the
# Debian root for SUITE, lintian_clean accepting the LINTIAN-TAGs there.
stages_in_root() {
    local suite=$1 start=$SECONDS accepted
    shift
    accepted=$(IFS=, && echo "$*")
    with_root "$suite" stages_entered "$suite" "$accepted"
    say "Debian $suite: the stages took $((SECONDS - start)) s"
}
# stages_entered SUITE ACCEPTED: stages_in_root's work, with the root's lock held.
stages_entered() {
    local suite=$1 accepted=$2 inner
    mapfile -t inner < <(stages_before_roots)
    enter "$suite" ${accepted:+"WORDLIST_CI_LINTIAN_ACCEPTED=$accepted"} .ci/run "${inner[@]}"
    nothing_mounted_under "$cache/$suite"
    rm -rf "$cache/$suite/ci"
}

# cached_tarball DIRECTORY NAME EXTENSION RECIPE ARGUMENT...: prints the path of a tarball in
# $cache/DIRECTORY, made by `RECIPE PATH ARGUMENT...` the first time and made anew when a day old;
# named NAME-HASH.EXTENSION, HASH being the recipe's, so that a changed recipe makes a new one,
# and readable by all (sbuild reads its chroot as the builder account). What RECIPE prints is
# shown only where it fails. sbuild_package calls it where set -e does not stop it: each command
# that can fail is checked.
cached_tarball() {
    local directory=$cache/$1 name=$2 extension=$3 recipe=$4 hash tarball
    shift 4
    hash=$(declare -f "$recipe" | sha256sum | cut -c1-16) || return 1
    tarball=$directory/$name-$hash.$extension
    if [[ ! -e $tarball || -n $(find "$tarball" -mmin +1440) ]]; then
        say "making $tarball"
        # Another run may be making one too, or reading the one there: each makes its own, which
        # replaces the one there in one rename, and the last one made stays.
        local new log=$scratch/$name-$hash.log old
        mkdir -p "$directory" &&
            new=$(mktemp --suffix=".$extension" "$directory/$name.new.XXXXXX") ||
            { say "no new tarball could be made in $directory"; return 1; }
        "$recipe" "$new" "$@" > "$log" 2>&1 ||
            { tail -20 "$log"; rm -f "$new"; say "$recipe failed for $name"; return 1; }
        chmod 0644 "$new" && mv "$new" "$tarball" ||
            { rm -f "$new"; say "$tarball could not be put in place"; return 1; }
        for old in "$directory/$name"-*."$extension"; do
            if [[ $old != "$tarball" ]]; then rm -f "$old"; fi
        done
    fi
    echo "$tarball"
}
