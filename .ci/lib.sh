# SPDX-License-Identifier: MIT
# CI's mechanics, sourced by .ci/run: the run (its scratch directory, its messages, the groups of
# prerequisites.txt a stage needs), the stage runner, and the clean-up; and, from .ci/lib/, what
# several stages share. Sourcing them only defines functions and variables; set_up_run makes the
# scratch directory, its trap and the umask, once .ci/run runs. Each stage is a file of its own
# beside this one, .ci/STAGE.sh.

source .ci/lib/builder.sh
source .ci/lib/checks.sh
source .ci/lib/newcomer.sh
source .ci/lib/package-builds.sh
source .ci/lib/package-names.sh
source .ci/lib/releases.sh
source .ci/lib/roots.sh
source .ci/lib/sbuild-builds.sh

# ---- The run ----

expected=$PWD/tests/expected-output

# set_up_run: the run's scratch directory, $scratch, removed when the run ends; the umask; the
# number of parallel compiles and tests.
set_up_run() {
    scratch=$(mktemp -d)
    export scratch
    trap 'rm -rf "$scratch"' EXIT
    # What CI makes for another account to read (the builder's sources, chroots and clones) must
    # be readable by it whatever the caller's umask; the suites and reproducible stages set the
    # umask of the builds they check themselves.
    umask 022
    # The presets leave the number of parallel compiles and tests to CMake's and CTest's settings.
    export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
    export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
}

say() { echo "ci: $*" >&2; }

# wait_all PID...: waits for each of those background jobs, failing where any of them failed.
wait_all() {
    local pid failed=0
    for pid; do wait "$pid" || failed=1; done
    return $failed
}

# The Debian packages of the GROUPs of prerequisites.txt (every group, by default), one a line,
# each as the file writes it: a name, or names that stand for each other (NEW|OLD), which apt-get
# satisfy reads as alternatives.
prerequisites() {
    local groups
    groups=$(IFS='|' && echo "${*:-[a-z0-9-]*}")
    sed -En "s/^($groups): //p" prerequisites.txt | tr -s ' ' '\n' | awk '!seen[$0]++'
}

# foreign_architectures PACKAGE...: the architectures that the PACKAGEs of another architecture
# than the machine's name (NAME:ARCH), one a line: apt finds their packages once dpkg knows them.
foreign_architectures() {
    printf '%s\n' "$@" | sed -n 's/^[^|]*:\([a-z0-9]*\)$/\1/p' | sort -u
}

# The packages of prerequisites(GROUP...) of which no alternative is installed, one a line: on
# this machine, or in the system whose dpkg database DPKG_ADMINDIR names.
missing_prerequisites() {
    local package provided name names
    # What installed packages provide counts as installed (Node.js's own nodejs provides npm).
    provided=$(dpkg-query -W -f='${db:Status-Status} ${Provides}\n' |
        sed -n 's/^installed //p' | tr ',' '\n' | sed -E 's/^ +//; s/ .*//')
    for package in $(prerequisites "$@"); do
        IFS='|' read -ra names <<< "$package"
        for name in "${names[@]}"; do
            if dpkg-query -W -f='${db:Status-Status}' "$name" 2> /dev/null | grep -qx installed ||
                grep -qxF "$name" <<< "$provided"; then
                continue 2
            fi
        done
        echo "$package"
    done
}

# The Debian architectures the cross presets build for, one a line, each followed by " native"
# where the build machine runs its programs itself: the presets are the one list of them.
cross_architectures() { cmake -P cmake/cross-architectures.cmake; }

# stage_needs STAGE: the groups of prerequisites.txt that STAGE needs, as its file declares them
# in its stage_needs line, read without running the file.
stage_needs() { sed -n 's/^stage_needs=(\(.*\))$/\1/p' ".ci/$1.sh" | tr ' ' '\n'; }

# check_needs STAGE...: where a group that one of the STAGEs needs lacks a package, says so,
# naming the stage, the group and how to install it, and fails, before any of them has started.
check_needs() {
    local stage group packages missing=0
    for stage; do
        for group in $(stage_needs "$stage"); do
            packages=$(missing_prerequisites "$group" | paste -s -d ' ')
            if [[ -n $packages ]]; then
                say "stage $stage needs the $group group of prerequisites.txt, which lacks" \
                    "$packages:"
                say "  sudo apt-get satisfy \$(sed -n 's/^$group: //p' prerequisites.txt)"
                missing=1
            fi
        done
    done
    return $missing
}

# ---- The stage runner ----

# The stages' names, in the order of .ci/run's `stages`.
stage_names() { printf '%s\n' "${stages[@]}"; }

# Each stage's name and what it checks, as the head of its file says, with the releases it makes
# systems of, as the list of releases says.
list_stages() {
    local stage releases
    for stage in "${stages[@]}"; do
        sed -n "2,/^\$/{s/^# The $stage stage: //; s/^# */             /; /^\$/d; p}" \
            ".ci/$stage.sh" | sed "1s/^/$(printf '%-13s' "$stage")/"
        releases=$(releases_holding "$stage" "root=$stage" | paste -s -d ,)
        if [[ -n $releases ]]; then echo "             (releases: ${releases//,/, })"; fi
    done
}

# The stages a Debian root runs again: every one before the first root stage of the list of
# releases.
stages_before_roots() {
    stage_names | awk -v roots="$(root_stages)" '
        BEGIN { split(roots, names, "\n"); for (i in names) root[names[i]] }
        $0 in root { exit }
        { print }'
}

# current_stage: the stage that this process runs, which the helpers name in what they say.
current_stage=
# run_stages STAGE...: runs the STAGEs in order, each timed, once every one's needs are there (the
# others' after install, which installs them). Stage NAME is stage_NAME in .ci/NAME.sh, which
# runs in a process of its own: what one stage's file defines is never another's.
run_stages() {
    local stage
    check_releases || exit 2
    for stage; do
        stage_names | grep -qx -- "$stage" || { say "no stage named $stage"; exit 2; }
    done
    if [[ $1 == install ]]; then
        run_stage install
        shift
    fi
    check_needs "$@" || exit 1
    for stage; do run_stage "$stage"; done
}
run_stage() {
    local start=$SECONDS
    say "stage $1"
    (
        current_stage=$1
        source ".ci/$1.sh"
        "stage_$1"
    )
    say "stage $1 passed in $((SECONDS - start)) s"
}

# run_all: every stage but testing. install first; then each lane of .ci/run's `beside` (its
# stages, in order) in the background, its output in build/ci/FIRST-STAGE.log, while the others
# run in order; then what each lane printed as CI's own messages, with the last of its log where
# it failed. Every stage's needs are checked, and the builder account and the names made, before
# the lanes start, as several use them.
run_all() {
    local lane in_lane pids=() logs=() elsewhere=(install testing) rest
    run_stages install
    mapfile -t rest < <(stage_names | grep -vxF "${elsewhere[@]/#/-e}")
    check_needs "${rest[@]}" || exit 1
    builder_account
    read_package_names
    mkdir -p build/ci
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
    installed=$(for package in $(prerequisites | tr '|' '\n'); do
        # dpkg-query fails on a package that dpkg has never known, which is not installed.
        dpkg-query -W -f='${db:Status-Status} ${Package}\n' "$package" 2> /dev/null || true
    done | awk '$1 == "installed" { print $2 }' | paste -s -d ' ')
    say "left installed, from prerequisites.txt: ${installed:-none}"
}
