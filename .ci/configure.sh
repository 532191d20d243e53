# SPDX-License-Identifier: MIT
# The configure stage: plain and distribution configures, another generator, the release program
# with no rules for its start-up order, requests refused.

stage_needs=(build release test gates)

# log_holds LOG TEXT: LOG holds TEXT, though CMake wraps its lines.
log_holds() { tr -s ' \n' '  ' < "$1" | grep -qF "$2"; }

# configure_refuses WHERE CMAKE-ARGUMENTS...: the configure fails, with an error from WHERE (the
# module that refuses, as CMake names it, or the variable refused): these refusals are recognised
# by where they come from, not by their words. (The walkthrough stage checks the words of the
# walkthrough's refusal without gdb, as they are the command that installs it.)
configure_refuses() {
    local where=$1
    shift
    if cmake "$@" > "$scratch/refused.log" 2>&1; then
        say "configure accepted $*"
        return 1
    fi
    log_holds "$scratch/refused.log" "$where" ||
        { cat "$scratch/refused.log"; say "configure failed, but not with \"$where\""; return 1; }
}

stage_configure() {
    # A plain configure, as a user or packager without GoogleTest does it, and a distribution's
    # (Debian's helpers pass build type None): both link the program dynamically.
    cmake -S . -B build/plain -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    cmake --build build/plain
    build/plain/wordlist | cmp - "$expected"
    cmake -S . -B build/distribution -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=None
    cmake --build build/distribution
    local program
    for program in build/plain/wordlist build/distribution/wordlist; do
        readelf --program-headers "$program" | grep -q INTERP ||
            { say "$program is not linked dynamically"; return 1; }
    done
    # The install test under a multi-config generator, in a configuration that is not its default.
    cmake -S . -B build/multi -G "Ninja Multi-Config" -DBUILD_TESTING=ON
    cmake --build build/multi --config Debug
    ctest --test-dir build/multi -C Debug -R '^install$' --output-on-failure

    # Configured with no rules for the start-up order, the release program is linked as with them:
    # by lld, with LLVM's compiler-rt and an unwinder that registers nothing before main (LLVM's,
    # or libgcc's with the start files' registration made a null call).
    cmake --preset release -B build/no-order -DWORDLIST_STARTUP_RULES= > "$scratch/no-order.log" 2>&1
    log_holds "$scratch/no-order.log" "names no rules for the start-up order" || {
        cat "$scratch/no-order.log"
        say "configure did not warn that no rules for the start-up order are given"
        return 1
    }
    if log_holds "$scratch/no-order.log" "cannot be linked with" ||
        log_holds "$scratch/no-order.log" "cannot link with lld"; then
        cat "$scratch/no-order.log"
        say "with no start-up order, the release program is not linked as with one"
        return 1
    fi
    cmake --build build/no-order
    build/no-order/wordlist | cmp - "$expected"
    # grep reads all that readelf and nm print, as a pipe they cannot finish fails under pipefail.
    readelf --string-dump=.comment build/no-order/wordlist | grep 'Linker: .*LLD' > /dev/null ||
        { say "with no start-up order, lld did not link the release program"; return 1; }
    local unregistered=' ([Tt] __unw_getcontext|A __wrap___register_frame_info)$'
    nm build/no-order/wordlist | grep -E "$unregistered" > /dev/null || {
        say "with no start-up order, the release program's start files register the unwind tables"
        return 1
    }

    # A rule of no kind the build knows (here a misspelt "symbols") stops the build, naming it,
    # rather than leaving what it meant to place out of the order.
    printf 'symbol: main\n' > "$scratch/misspelt.rules"
    cmake --preset release -B build/misspelt-rules -DWORDLIST_STARTUP_RULES="$scratch/misspelt.rules" \
        > /dev/null 2>&1
    if cmake --build build/misspelt-rules > "$scratch/misspelt.log" 2>&1; then
        say "the release program was built with a rule of no known kind"
        return 1
    fi
    log_holds "$scratch/misspelt.log" '"symbol:" is no kind of rule' ||
        { cat "$scratch/misspelt.log"; say "the build did not say which rule it refused"; return 1; }

    # What cannot be honoured stops configure.
    local refused=$scratch/refused
    configure_refuses "CMake Error at cmake/options.cmake" -S . -B "$refused/1" \
        -DWORDLIST_STATIC=ON -DWORDLIST_SANITIZE=ON
    configure_refuses "CMake Error at cmake/options.cmake" -S . -B "$refused/2" \
        -DWORDLIST_LIBCXX=ON
    configure_refuses "CMake Error at cmake/options.cmake" -S . -B "$refused/3" \
        -DBUILD_TESTING=ON -DWORDLIST_MEMCHECK=ON -DWORDLIST_STATIC=ON
    configure_refuses "CMake Error at cmake/options.cmake" -S . -B "$refused/5" \
        -DWORDLIST_WALKTHROUGH=ON -DWORDLIST_STATIC=ON
    configure_refuses "WORDLIST_WALKTHROUGH_STEPS is many, not a number" -E env \
        WORDLIST_WALKTHROUGH_STEPS=many cmake -S . -B "$refused/6" -DWORDLIST_WALKTHROUGH=ON
    configure_refuses "WORDLIST_WALKTHROUGH_INPUT is no-such-input, which is not a file" -E env \
        WORDLIST_WALKTHROUGH_INPUT=no-such-input cmake -S . -B "$refused/8" -DWORDLIST_WALKTHROUGH=ON
    configure_refuses "CMake Error at cmake/options.cmake" -S . -B "$refused/7" \
        -DWORDLIST_STATIC=ON -DWORDLIST_STARTUP_RULES="$refused/none.rules"
    # Refused by source-date.cmake, or on Debian 13 first by Clang 19 itself, in its own words,
    # when CMake tries the compiler: either names the variable.
    configure_refuses "SOURCE_DATE_EPOCH" -E env SOURCE_DATE_EPOCH=yesterday \
        cmake --preset release -B "$refused/4"
    # A compiler that cannot link statically: the package workflow stops at configure, and no
    # .tar.gz is made.
    mkdir -p "$refused/bin"
    printf '#!/bin/sh\nfor a; do [ "$a" = -static ] && exit 1; done\nexec %s "$@"\n' \
        "$(command -v clang++)" > "$refused/bin/clang++"
    chmod +x "$refused/bin/clang++"
    git clone --quiet "$PWD" "$refused/clone"
    if (cd "$refused/clone" && PATH=$refused/bin:$PATH cmake --workflow --preset package) \
        > "$refused/workflow.log" 2>&1; then
        say "the package workflow succeeded with a compiler that cannot link statically"
        return 1
    fi
    log_holds "$refused/workflow.log" "CMake Error at cmake/static-link.cmake"
    [[ -z $(find "$refused/clone/build" -name '*.tar.gz') ]]
    say "impossible requests are refused"
}

