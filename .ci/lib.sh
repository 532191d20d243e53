# SPDX-License-Identifier: MIT
# What CI's stages share, sourced by .ci/run: the run's scratch directory and messages, the
# account and privileges some stages need, the Debian roots and clean chroots CI makes, and the
# stage runner. Nothing here checks the project; the checks are the stages in .ci/run.

# ---- The run ----

scratch=$(mktemp -d)
export scratch
trap 'rm -rf "$scratch"' EXIT
# The test presets leave the number of parallel tests to CTest's own setting.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# lintian leaves a directory behind in TMPDIR each time it runs; let it be this run's own.
lintian() { TMPDIR=$scratch command lintian "$@"; }
say() { echo "ci: $*" >&2; }

# The Debian packages of every group of prerequisites.txt, one a line.
prerequisites() { sed -n 's/^[a-z0-9]*: //p' prerequisites.txt | tr -s ' ' '\n'; }

# ---- Accounts and privileges ----

# An account without privileges, for the builds that must not depend on who builds. useradd
# makes /etc/subuid and /etc/subgid where they are missing.
builder_account() {
    id builder > /dev/null 2>&1 || useradd --create-home --user-group builder
}

# in_mount_namespace FUNCTION ARG...: runs FUNCTION, any of CI's, in a mount namespace of its own,
# so that what it mounts ends with it. It sees the exported variables only.
in_mount_namespace() {
    unshare --mount --propagation private --fork \
        bash -c "set -euo pipefail; $(declare -f); \"\$@\"" in-mount-namespace "$@"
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

# with_subids COMMAND...: runs COMMAND where it has a range of subordinate ids, which the unshare
# backends of sbuild and autopkgtest map into their chroots. Root has none on this machine, so
# for root a range is bound over /etc/subuid and /etc/subgid in a mount namespace of the
# command's own: the machine's files stay as they are.
with_subids() {
    if ((EUID != 0)); then
        "$@"
        return
    fi
    builder_account
    printf 'root:1000000:65536\n' > "$scratch/subids"
    in_mount_namespace subids_bound "$@"
}
subids_bound() {
    mount --bind "$scratch/subids" /etc/subuid
    mount --bind "$scratch/subids" /etc/subgid
    "$@"
}

# ---- Debian roots and clean chroots ----

cache=/var/cache/wordlist-ci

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

# in_root ROOT COMMAND...: runs COMMAND in the Debian root ROOT, in a mount namespace of its own
# with proc, sys, /dev and a tmpfs /tmp mounted, which all end with the command. The root is
# bound onto itself first, so that it is a mount in which the stages can make namespaces too.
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
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# A Debian root for SUITE under $cache, with every prerequisite installed: made with mmdebstrap
# the first time, kept, and brought up to date when it is a day old.
debian_root() {
    local suite=$1 root=$cache/$1
    local apt_options=()
    # The archive's testing suite may lag behind the clock, past its Valid-Until.
    if [[ $suite == testing ]]; then apt_options=(--aptopt='Acquire::Check-Valid-Until "false"'); fi
    if [[ ! -e $root/.ready ]]; then
        nothing_mounted_under "$root"
        rm -rf "$root"
        mkdir -p "$(dirname "$root")"
        local packages
        packages=$(prerequisites | paste -s -d ,)
        say "making a Debian $suite root in $root"
        mmdebstrap --variant=minbase "${apt_options[@]}" --include="$packages" \
            "$suite" "$root" "$(debian_archive)" >&2
        # fusermount reads the mounts from /etc/mtab, which minbase leaves out.
        ln -s ../proc/self/mounts "$root/etc/mtab"
        touch "$root/.ready"
    elif [[ -n $(find "$root/.ready" -mmin +1440) ]]; then
        say "bringing the Debian $suite root up to date"
        in_root "$root" sh -c 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get -y upgrade'
        touch "$root/.ready"
    fi
}

# enter SUITE [COMMAND...]: runs COMMAND (a shell, by default) inside the Debian root for SUITE,
# in /ci/wordlist there, a clone of this commit, which stays until the next one is made.
enter() {
    local suite=$1 root=$cache/$1
    shift
    debian_root "$suite"
    nothing_mounted_under "$root"
    rm -rf "$root/ci"
    git clone --quiet "$PWD" "$root/ci/wordlist"
    in_root "$root" bash -c 'cd /ci/wordlist && exec "$@"' in-root "${@:-bash}"
}

# stages_in_root SUITE: runs this commit's stages before the roots' inside the Debian root for
# SUITE.
stages_in_root() {
    local suite=$1 start=$SECONDS inner
    mapfile -t inner < <(stages_before_roots)
    enter "$suite" .ci/run "${inner[@]}"
    nothing_mounted_under "$cache/$suite"
    rm -rf "$cache/$suite/ci"
    say "Debian $suite: the stages took $((SECONDS - start)) s"
}

# A clean buildd chroot of SUITE, for sbuild and autopkgtest: a tarball, $cache/sbuild/SUITE-amd64
# .tar.zst, made with mmdebstrap the first time, kept, and made anew when it is a day old.
chroot_tarball() {
    local tarball=$cache/sbuild/$1-amd64.tar.zst
    if [[ ! -e $tarball || -n $(find "$tarball" -mmin +1440) ]]; then
        mkdir -p "$(dirname "$tarball")"
        say "making a clean Debian $1 chroot in $tarball"
        mmdebstrap --variant=buildd --skip=output/mknod "$1" "${tarball%.tar.zst}.new.tar.zst" \
            "$(debian_archive)" > "$scratch/mmdebstrap.log" 2>&1 ||
            { tail -20 "$scratch/mmdebstrap.log"; say "mmdebstrap failed for $1"; return 1; }
        mv "${tarball%.tar.zst}.new.tar.zst" "$tarball"
    fi
}

# ---- The stage runner ----

# The stages' names, in the order of .ci/run's `stages`.
stage_names() {
    local stage
    for stage in "${stages[@]}"; do echo "${stage%% *}"; done
}

# The stages a Debian root runs again: every one before the first root's, trixie.
stages_before_roots() { stage_names | sed '/^trixie$/,$d'; }

# run_stages [STAGE...]: runs the STAGEs in order, or every stage but testing, each timed.
run_stages() {
    local stage chosen=("$@")
    if ((${#chosen[@]} == 0)); then
        mapfile -t chosen < <(stage_names | grep -vx testing)
    fi
    for stage in "${chosen[@]}"; do
        declare -F "stage_$stage" > /dev/null || { say "no stage named $stage"; exit 2; }
    done
    local start
    for stage in "${chosen[@]}"; do
        say "stage $stage"
        start=$SECONDS
        "stage_$stage"
        say "stage $stage passed in $((SECONDS - start)) s"
    done
}
