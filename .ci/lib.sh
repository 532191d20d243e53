# SPDX-License-Identifier: MIT
# What CI's stages share, sourced by .ci/run: the run's scratch directory and messages, the
# account and privileges some stages need, the Debian roots and fresh systems CI makes, the
# packages more than one stage builds and the checks they share, sbuild's chroots and builds, and
# the stage runner. Each stage is a file of its own beside this one, .ci/STAGE.sh.

# ---- The run ----

scratch=$(mktemp -d)
export scratch
trap 'rm -rf "$scratch"' EXIT
# What CI makes for another account to read (the builder's sources, chroots and clones) must be
# readable by it whatever the caller's umask; the suites and reproducible stages set the umask of
# the builds they check themselves.
umask 022
# The presets leave the number of parallel compiles and tests to CMake's and CTest's own settings.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
expected=$PWD/tests/expected-output
# lintian leaves a directory behind in TMPDIR each time it runs; let it be this run's own.
lintian() { TMPDIR=$scratch command lintian "$@"; }
say() { echo "ci: $*" >&2; }
# wait_all PID...: waits for each of those background jobs, failing where any of them failed.
wait_all() {
    local pid failed=0
    for pid; do wait "$pid" || failed=1; done
    return $failed
}

# The Debian packages of the GROUPs of prerequisites.txt (every group, by default), one a line.
prerequisites() {
    local groups
    groups=$(IFS='|' && echo "${*:-[a-z0-9-]*}")
    sed -En "s/^($groups): //p" prerequisites.txt | tr -s ' ' '\n' | awk '!seen[$0]++'
}

# The packages of prerequisites(GROUP...) that are not installed, one a line.
missing_prerequisites() {
    local package provided
    # What installed packages provide counts as installed (Node.js's own nodejs provides npm).
    provided=$(dpkg-query -W -f='${db:Status-Status} ${Provides}\n' |
        sed -n 's/^installed //p' | tr ',' '\n' | sed -E 's/^ +//; s/ .*//')
    for package in $(prerequisites "$@"); do
        dpkg-query -W -f='${db:Status-Status}' "$package" 2> /dev/null | grep -qx installed ||
            grep -qxF "$package" <<< "$provided" || echo "$package"
    done
}

# ---- Accounts and privileges ----

# An account without privileges, for the builds that must not depend on who builds. useradd
# makes /etc/subuid and /etc/subgid where they are missing. Its comment marks it as CI's, so that
# `.ci/run clean` removes this account and no other of that name.
builder_comment="wordlist CI builds"
builder_account() {
    id builder > /dev/null 2>&1 ||
        useradd --create-home --user-group --comment "$builder_comment" builder
}

# builder_reaches DIRECTORY: the builder account can enter DIRECTORY. Where it cannot, says which
# directory on the way stops it, and fails.
builder_reaches() {
    local path=$1 on_the_way=()
    while [[ $path != / ]]; do
        on_the_way=("$path" "${on_the_way[@]}")
        path=$(dirname "$path")
    done
    for path in / "${on_the_way[@]}"; do
        if ! runuser -u builder -- test -x "$path"; then
            say "the builder account cannot enter $path ($(stat -c '%A, owned by %U' "$path"))," \
                "so it cannot reach $1"
            return 1
        fi
    done
}

# builder_workspace: the stage about to run builds as the builder account, which works in this
# run's scratch directory, never in the checkout: a clone may be in a home that only its owner
# may enter (Debian's adduser makes every home 0700). Where TMPDIR puts the scratch directory
# out of the builder's reach too, the stage stops before it starts.
builder_workspace() {
    builder_account
    chmod 0755 "$scratch"
    builder_reaches "$scratch" || {
        say "stage $stage builds as the builder account in $scratch, the run's scratch directory:"
        say "  run it with TMPDIR set to a directory that every account may enter, such as /tmp"
        return 1
    }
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

# ---- The packages, and the checks more than one stage makes of them ----

# Reads the version from a configured build, as CMake has it from project(), once a run: the
# stages that run at once share what it read first.
set_names() {
    if [[ -n ${version:-} ]]; then return 0; fi
    [[ -f build/package/CMakeCache.txt ]] || cmake --preset package > /dev/null
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
    tarball_name=wordlist-$version-Linux-$(uname -m)
    tarball=build/package/$tarball_name.tar.gz
    source_package=build/package-source/wordlist-$version.tar.gz
    debian_name=$(dpkg-parsechangelog --show-field Source)
    debian_version=$(dpkg-parsechangelog --show-field Version)
    local packages=build/debian/${debian_name}_${debian_version}
    dsc=$packages.dsc
    changes=${packages}_$(dpkg --print-architecture).changes
    deb=${packages}_$(dpkg --print-architecture).deb
}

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

# Each package's NAME.sha256 checks out, from the directory that holds both.
check_sums() {
    local package
    for package in "$@"; do
        (cd "$(dirname "$package")" && sha256sum --check --strict "$(basename "$package").sha256")
    done
}

# Not one lintian tag on what a .changes lists (source, .deb, dbgsym, buildinfo), or on the
# packages named, even informational, pedantic or experimental. Debian 13's lintian (2.117 on)
# may name only the Standards-Version, kept at the newest Debian 12's accepts. The package's
# overrides, each with its reason, are for tags that Debian testing's lintian names: an older
# lintian, which does not know every tag they override, names the overrides themselves
# (alien-tag, unused-override), and only those lines it may print, each shown.
lintian_clean() {
    local options=() tag unknown=() overridden=()
    if dpkg --compare-versions "$(command lintian --print-version)" ge 2.117; then
        options=(--suppress-tags out-of-date-standards-version)
    fi
    for tag in $(sed -En 's/^[^#][^:]*: ([a-z0-9-]+).*/\1/p' debian/source/lintian-overrides); do
        overridden+=("$tag")
        if [[ -z $(lintian-explain-tags "$tag" 2> /dev/null) ]]; then unknown+=("$tag"); fi
    done
    local expected='^$'
    if ((${#unknown[@]} > 0)); then
        expected="^E: [^ ]+ source: alien-tag ($(IFS='|' && echo "${unknown[*]}")) \["
        expected+="|^I: [^ ]+ source: unused-override ($(IFS='|' && echo "${overridden[*]}"))( |\$)"
    fi
    local output
    output=$(lintian --display-info --display-experimental --pedantic --show-overrides \
        "${options[@]}" --fail-on none "$@") || { say "lintian failed to run"; return 1; }
    if [[ -n $output ]]; then printf '%s\n' "$output"; fi
    if grep -E '^[EWIPX]: ' <<< "$output" | grep -Evq -- "$expected"; then
        say "lintian names the tags above"
        return 1
    fi
    if ((${#unknown[@]} > 0)); then
        say "this lintian does not know ${unknown[*]}, which the package's overrides name for" \
            "Debian testing's"
    fi
}

# The hardening Debian's flags give, as hardening-check sees it in PROGRAM, built for ARCH.
# Control-flow protection is x86's CET: its flag protects nothing here, since the C library's
# start files carry no CET note and the linker drops the program's. Branch protection is
# AArch64's BTI and PAC, which devscripts 2.25 looks for on every architecture.
hardened() { # PROGRAM ARCH
    local checks=(--nocfprotection) help
    help=$(hardening-check --help 2>&1 || true)
    if [[ $2 != arm64 && $help == *--nobranchprotection* ]]; then
        checks+=(--nobranchprotection)
    fi
    hardening-check "${checks[@]}" "$1"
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

# ---- What the suite skipped ----

# qemu-user's: it refuses seccomp, which the rows that make a system call fail need.
qemu_user_skips=': fail_syscall cannot filter system calls here: '
qemu_user_skips+='fail_syscall: seccomp: Invalid argument'

# skipped_tests BUILD: each test that BUILD's last CTest run skipped, as NAME: REASON, the reason
# being the first line the test gave.
skipped_tests() {
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /: Skipped$/ { getline; print name ": " $0 }' \
        "$1/Testing/Temporary/LastTest.log"
}

# only_expected_skips BUILD [PATTERN]: BUILD's last CTest run skipped no test but those whose
# NAME: REASON matches the extended regular expression PATTERN (none, without one). A skip CI
# did not expect would hide a row that no longer runs.
only_expected_skips() {
    local skipped unexpected
    skipped=$(skipped_tests "$1") || return 1
    unexpected=$(grep -Ev -- "${2:-^\$}" <<< "$skipped" || true)
    if [[ -n $unexpected ]]; then
        printf '%s\n' "$unexpected" >&2
        say "the suite in $1 skipped tests that CI did not expect"
        return 1
    fi
}

# ---- Debian roots and clean chroots ----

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
    # The certificate authorities this machine trusts, as it reaches the network through them.
    mkdir -p "$root/etc/ssl/certs"
    mount --bind -o ro /etc/ssl/certs "$root/etc/ssl/certs"
    mkdir -p "$root/.machine"
    cd "$root"
    pivot_root . .machine
    umount --lazy /.machine
    cd /
    /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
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

# cached_tarball DIRECTORY NAME EXTENSION RECIPE ARGUMENT...: prints the path of a tarball in
# $cache/DIRECTORY, made by `RECIPE PATH ARGUMENT...` the first time and made anew when a day old;
# named NAME-HASH.EXTENSION, HASH being the recipe's, so that a changed recipe makes a new one,
# and readable by all (sbuild reads its chroot as the builder account). What RECIPE prints is
# shown only where it fails.
cached_tarball() {
    local directory=$cache/$1 name=$2 extension=$3 recipe=$4 hash tarball
    shift 4
    hash=$(declare -f "$recipe" | sha256sum | cut -c1-16)
    tarball=$directory/$name-$hash.$extension
    if [[ ! -e $tarball || -n $(find "$tarball" -mmin +1440) ]]; then
        mkdir -p "$directory"
        say "making $tarball"
        # Another run may be making one too: each makes its own, and the last one made stays.
        local new log=$scratch/$name-$hash.log
        new=$(mktemp --suffix=".$extension" "$directory/$name.new.XXXXXX")
        "$recipe" "$new" "$@" > "$log" 2>&1 ||
            { tail -20 "$log"; rm -f "$new"; say "$recipe failed for $name"; return 1; }
        chmod 0644 "$new"
        rm -f "$directory/$name"-*."$extension"
        mv "$new" "$tarball"
    fi
    echo "$tarball"
}

# fresh_system TARBALL SUITE: a new minimal Debian SUITE system, as a newcomer's freshly made one
# is: minbase with sudo, locales and adduser, its desktop's locale en_US.UTF-8 made, no package
# lists, and an ordinary account, newcomer, in the sudo group, made by adduser as Debian's
# installer makes the first one: its home is open to its owner alone.
fresh_system() {
    local tarball=$1 suite=$2
    cat > "$scratch/newcomer-$suite.sh" << 'EOF'
# Run by mmdebstrap in the new system, $1. Where a desktop's sudo asks for the account's password,
# none is typed here; where apt asks whether to go on, the newcomer answers yes; debconf has no
# terminal to ask on.
set -e
chroot "$1" adduser --disabled-password --comment newcomer newcomer
chroot "$1" adduser newcomer sudo
mode=$(stat -c %a "$1/home/newcomer")
if [ "$mode" != 700 ]; then echo "adduser made /home/newcomer $mode, not 700" >&2; exit 1; fi
echo "newcomer ALL=(ALL) NOPASSWD: ALL" > "$1/etc/sudoers.d/newcomer"
echo 'APT::Get::Assume-Yes "true";' > "$1/etc/apt/apt.conf.d/90yes"
echo "debconf debconf/frontend select Noninteractive" | chroot "$1" debconf-set-selections
echo "en_US.UTF-8 UTF-8" > "$1/etc/locale.gen"
chroot "$1" locale-gen
EOF
    mmdebstrap --variant=minbase --include=sudo,locales,adduser \
        --customize-hook="sh $scratch/newcomer-$suite.sh \"\$1\"" \
        "$suite" "$tarball" "$(debian_archive)"
}

# fresh_root SUITE DIRECTORY: fresh_system's SUITE system in DIRECTORY, from CI's cache, with its
# services not started (policy-rc.d, as in a container image; there is no init system to start
# them).
fresh_root() {
    local suite=$1 directory=$2 tarball
    tarball=$(cached_tarball fresh "$suite" tar fresh_system "$suite")
    nothing_mounted_under "$directory"
    rm -rf "$directory"
    mkdir -p "$directory"
    tar -xf "$tarball" -C "$directory"
    # mmdebstrap removes a policy-rc.d at its end, as it makes one of its own while it works.
    printf '#!/bin/sh\nexit 101\n' > "$directory/usr/sbin/policy-rc.d"
    chmod 0755 "$directory/usr/sbin/policy-rc.d"
}

# ---- sbuild's clean chroots ----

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
    local directory=$scratch/$1
    rm -rf "$directory" "build/$1"
    mkdir -p "$directory" "$(dirname "build/$1")"
    git archive --prefix="$debian_name-$debian_version/" HEAD | tar -x -C "$directory"
    (cd "$directory" && dpkg-source --build "$debian_name-$debian_version" > /dev/null &&
        rm -r "$debian_name-$debian_version")
    chown -R builder: "$directory"
    cp -R "$directory" "build/$1"
}

# sbuild_package RELEASE ARCH SOURCE NAME: the Debian packages for ARCH, built by sbuild from the
# source package that sbuild_source made as SOURCE, in a clean RELEASE chroot, natively for the
# build machine's architecture and with the cross profile for any other, the suite compiled in
# both: built in $scratch/NAME, as the builder account, and the .debs, .changes and sbuild's log
# copied to build/NAME. sbuild's unshare mode needs subordinate ids, which the builder account
# has and root has not.
sbuild_package() {
    local release=$1 arch=$2 source=$scratch/$3 directory=$scratch/$4 tarball home options=()
    tarball=$(buildd_tarball "$release")
    home=$(getent passwd builder | cut -d: -f6)
    if [[ $arch != "$(dpkg --print-architecture)" ]]; then
        options=(--host="$arch" --profiles=cross)
    fi
    rm -rf "$directory" "build/$4"
    mkdir -p "$directory" "$(dirname "build/$4")"
    chown builder: "$directory"
    builder_reaches "$source" && builder_reaches "$directory" || return 1
    # sbuild would add nocheck to a cross build where DEB_BUILD_OPTIONS is unset.
    local built=0
    (cd "$directory" && runuser -u builder -- env HOME="$home" \
        DEB_BUILD_OPTIONS="parallel=$(nproc)" sbuild --chroot-mode=unshare --dist="$release" \
        --chroot="$tarball" --no-run-lintian "${options[@]}" \
        "$source/${debian_name}_$debian_version.dsc") > "$directory/sbuild.out" 2>&1 || built=$?
    cp -R "$directory" "build/$4"
    if ((built != 0)); then
        tail -40 "$directory"/*.build 2> /dev/null || tail -40 "$directory/sbuild.out"
        say "sbuild failed to build for $arch on Debian $release (all in build/$4)"
        return 1
    fi
}

# ---- What a run leaves on the machine ----

# clean_up: takes away what CI made on this machine and keeps between runs: the builder account,
# where CI made it, and CI's cache, which holds the Debian roots, chroots and fresh systems. The
# packages it installed stay, as other software may need them: it names those.
clean_up() {
    if ((EUID != 0)); then
        say "clean removes an account and $cache: run it as root"
        return 1
    fi
    if ! id builder > /dev/null 2>&1; then
        say "there is no builder account"
    elif [[ $(getent passwd builder | cut -d: -f5) != "$builder_comment" ]]; then
        say "left the builder account, which CI did not make (its comment is not" \
            "\"$builder_comment\")"
    else
        # userdel says on standard error that the account has no mail spool, which it never had.
        local output
        output=$(userdel --remove builder 2>&1) || {
            printf '%s\n' "$output" >&2
            say "userdel could not remove the builder account"
            return 1
        }
        say "removed the builder account, its group and its home"
    fi
    if [[ -e $cache ]]; then
        nothing_mounted_under "$cache"
        rm -rf "$cache"
        say "removed $cache"
    else
        say "there is no $cache"
    fi
    local installed
    installed=$(for package in $(prerequisites); do
        dpkg-query -W -f='${db:Status-Status} ${Package}\n' "$package" 2> /dev/null
    done | awk '$1 == "installed" { print $2 }' | paste -s -d ' ')
    say "left installed, from prerequisites.txt: ${installed:-none}"
}

# ---- The stage runner ----

# The stages' names, in the order of .ci/run's `stages`.
stage_names() { printf '%s\n' "${stages[@]}"; }

# Each stage's name and what it checks, as the head of its file says.
list_stages() {
    local stage
    for stage in "${stages[@]}"; do
        sed -n "2,/^\$/{s/^# The $stage stage: //; s/^# */             /; /^\$/d; p}" \
            ".ci/$stage.sh" | sed "1s/^/$(printf '%-13s' "$stage")/"
    done
}

# The stages a Debian root runs again: every one before the first root's, trixie.
stages_before_roots() { stage_names | sed '/^trixie$/,$d'; }

# needs GROUP...: the stage about to run needs those groups of prerequisites.txt; where a package
# of one is missing, the run stops, naming the group and how to install it.
needs() {
    local group missing=0 packages
    for group in "$@"; do
        packages=$(missing_prerequisites "$group" | paste -s -d ' ')
        if [[ -n $packages ]]; then
            say "stage $stage needs the $group group of prerequisites.txt, which lacks $packages:"
            say "  sudo apt-get install \$(sed -n 's/^$group: //p' prerequisites.txt)"
            missing=1
        fi
    done
    return $missing
}

# run_stages STAGE...: runs the STAGEs in order, each timed. Stage NAME is stage_NAME in
# .ci/NAME.sh, which says first what it needs.
run_stages() {
    local stage
    for stage; do
        stage_names | grep -qx -- "$stage" || { say "no stage named $stage"; exit 2; }
    done
    local start
    for stage; do
        say "stage $stage"
        start=$SECONDS
        source ".ci/$stage.sh"
        "stage_$stage"
        say "stage $stage passed in $((SECONDS - start)) s"
    done
}

# run_all: every stage but testing. install first; then each lane of .ci/run's `beside` (its
# stages, in order) in the background, its output in build/ci/FIRST-STAGE.log, while the others
# run in order; then what each lane printed as CI's own messages, with the last of its log where
# it failed. The builder account and the names are made before the lanes start, as several use
# them.
run_all() {
    run_stages install
    builder_account
    set_names
    mkdir -p build/ci
    local lane in_lane pids=() logs=() elsewhere=(install testing) rest
    for lane in "${beside[@]}"; do
        read -ra in_lane <<< "$lane"
        elsewhere+=("${in_lane[@]}")
        logs+=("build/ci/${in_lane[0]}.log")
        run_stages "${in_lane[@]}" > "${logs[-1]}" 2>&1 &
        pids+=($!)
    done
    mapfile -t rest < <(stage_names | grep -vxF "${elsewhere[@]/#/-e}")
    run_stages "${rest[@]}" &
    local foreground=$! failed=0 i
    wait "$foreground" || { say "the stages in order stopped where one failed (above)"; failed=1; }
    for i in "${!beside[@]}"; do
        lane=${beside[i]}
        if wait "${pids[i]}"; then
            say "$lane, beside the others (all in ${logs[i]}):"
            grep '^ci: ' "${logs[i]}" | sed 's/^/    /' >&2
        else
            tail -40 "${logs[i]}" >&2
            say "$lane failed (all in ${logs[i]})"
            failed=1
        fi
    done
    if ((failed)); then return 1; fi
    say "every stage passed, in $SECONDS s"
}
