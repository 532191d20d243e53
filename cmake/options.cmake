# SPDX-License-Identifier: MIT
# The build's settings, and the combinations it refuses. The presets set these; a plain configure
# leaves them all at their defaults and builds the program as a distribution does. The programs
# the walkthrough runs (WORDLIST_GDB and the rest) are found in walkthrough/CMakeLists.txt, and a
# cross build's architecture (WORDLIST_CROSS_ARCH, WORDLIST_CROSS_NATIVE) is its toolchain file's.

option(BUILD_TESTING "Build the test suite (needs GoogleTest)" OFF)
option(WORDLIST_MEMCHECK "Also run the whole suite with the program under valgrind's memcheck" OFF)
option(WORDLIST_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(WORDLIST_COVERAGE "Instrument the program for a coverage report of the test suite" OFF)
option(WORDLIST_WALKTHROUGH "Trace the program under gdb into a step-by-step page" OFF)
option(WORDLIST_WALKTHROUGH_TESTS
    "Also trace the walkthrough's fixtures, and test the traces and, in Chromium, the pages" OFF)
set(WORDLIST_TEST_PROGRAM "" CACHE FILEPATH
    "The program the suite tests, such as an installed /usr/bin/wordlist (empty: the one built)")
set(WORDLIST_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's source, built here when no GoogleTest for the target is installed")

# Off by default, as a distribution builds it: Debian forbids linking the C library statically.
option(WORDLIST_STATIC "Link the program statically, as the .tar.gz ships it" OFF)
option(WORDLIST_LIBCXX "Link the static program with LLVM's libc++ (Clang only)" OFF)
# The rules from which the build makes the order in which lld lays out the static program's
# start-up code, for whichever C and C++ libraries it links; none for a cross build, as they are
# for x86-64's C library.
set(startup_rules ${PROJECT_SOURCE_DIR}/cmake/startup-order.rules)
if(CMAKE_CROSSCOMPILING)
    set(startup_rules "")
endif()
set(WORDLIST_STARTUP_RULES "${startup_rules}" CACHE FILEPATH
    "The rules for the order in which lld lays out the static program's start-up (empty: none)")

# Requests that cannot be honoured stop here, before anything is built.
if(WORDLIST_STATIC AND WORDLIST_SANITIZE)
    message(FATAL_ERROR "WORDLIST_STATIC and WORDLIST_SANITIZE cannot be had together: the "
                        "sanitizers' runtimes link only dynamically.")
endif()
if(WORDLIST_SANITIZE AND CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "WORDLIST_SANITIZE needs a native build: the sanitizers' runtimes do not "
                        "run under an emulator.")
endif()
if(WORDLIST_LIBCXX AND NOT WORDLIST_STATIC)
    message(FATAL_ERROR "WORDLIST_LIBCXX needs WORDLIST_STATIC: only the static program is "
                        "linked with libc++.")
endif()
if(WORDLIST_MEMCHECK AND NOT BUILD_TESTING)
    message(FATAL_ERROR "WORDLIST_MEMCHECK runs the test suite, so it needs BUILD_TESTING.")
endif()
if(WORDLIST_MEMCHECK AND (WORDLIST_STATIC OR WORDLIST_SANITIZE))
    message(FATAL_ERROR "WORDLIST_MEMCHECK needs a dynamic link without sanitizers: valgrind "
                        "cannot follow the heap of a static or sanitized program.")
endif()
if(WORDLIST_MEMCHECK AND CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "WORDLIST_MEMCHECK needs a native build: valgrind runs programs for the "
                        "build machine's processor only.")
endif()
if(WORDLIST_STARTUP_RULES AND NOT EXISTS "${WORDLIST_STARTUP_RULES}")
    message(FATAL_ERROR "WORDLIST_STARTUP_RULES is ${WORDLIST_STARTUP_RULES}, which is not there.")
endif()
if(WORDLIST_TEST_PROGRAM AND NOT EXISTS "${WORDLIST_TEST_PROGRAM}")
    message(FATAL_ERROR "WORDLIST_TEST_PROGRAM is ${WORDLIST_TEST_PROGRAM}, which is not there.")
endif()
if(WORDLIST_COVERAGE AND NOT BUILD_TESTING)
    message(FATAL_ERROR "WORDLIST_COVERAGE reports what the test suite runs, so it needs "
                        "BUILD_TESTING.")
endif()
if(WORDLIST_WALKTHROUGH AND (CMAKE_CROSSCOMPILING OR WORDLIST_STATIC OR WORDLIST_SANITIZE
                             OR WORDLIST_COVERAGE))
    message(FATAL_ERROR "WORDLIST_WALKTHROUGH needs a native, dynamic, uninstrumented build: gdb "
                        "steps the program here, as a learner builds it.")
endif()
if(WORDLIST_WALKTHROUGH_TESTS AND NOT WORDLIST_WALKTHROUGH)
    message(FATAL_ERROR "WORDLIST_WALKTHROUGH_TESTS tests the walkthrough, so it needs "
                        "WORDLIST_WALKTHROUGH.")
endif()

# ---- What the learner's walkthrough runs with ----

# The walkthrough's limits and input are the environment of the learner's command, which takes no
# -D:
#   WORDLIST_WALKTHROUGH_STEPS=5000 cmake --workflow --preset walkthrough
# Configure, which the workflow runs each time, reads them into the trace's settings, and a changed
# setting traces again. The tests' traces take the defaults whatever the environment, so that
# their verdicts are everyone's.
# walkthrough_setting(NAME DEFAULT PATTERN WHAT): WORDLIST_WALKTHROUGH_NAME, which must match
# PATTERN, or stops configure saying it is not WHAT.
function(walkthrough_setting name default pattern what)
    set(value "${default}")
    if(NOT WORDLIST_WALKTHROUGH_TESTS AND DEFINED ENV{WORDLIST_WALKTHROUGH_${name}})
        set(value "$ENV{WORDLIST_WALKTHROUGH_${name}}")
    endif()
    if(WORDLIST_WALKTHROUGH AND NOT value MATCHES "${pattern}")
        message(FATAL_ERROR "WORDLIST_WALKTHROUGH_${name} is ${value}, not ${what}.")
    endif()
    set(WORDLIST_WALKTHROUGH_${name} "${value}" PARENT_SCOPE)
endfunction()
walkthrough_setting(STEPS 1000 "^[1-9][0-9]*$" "a number of steps")
walkthrough_setting(SECONDS 60 "^[1-9][0-9]*$" "a number of seconds")
# The architectures whose runs the page shows, by commas, Debian's names: this machine's alone by
# default (walkthrough/architectures.cmake).
walkthrough_setting(ARCHITECTURES amd64 "^(amd64|i386|s390x)(,(amd64|i386|s390x))*$"
    "a list of amd64, i386 and s390x, by commas")
# The file the program reads as its standard input, by a path relative to the directory the
# command is run from, made absolute here; none, and the program's standard input is empty.
walkthrough_setting(INPUT "" "" "a file")
if(WORDLIST_WALKTHROUGH_INPUT)
    # CMake's own relative paths are the source directory's: the command's is its process's.
    execute_process(COMMAND pwd OUTPUT_VARIABLE here OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(input "${WORDLIST_WALKTHROUGH_INPUT}" ABSOLUTE BASE_DIR "${here}")
    if(WORDLIST_WALKTHROUGH AND (NOT EXISTS "${input}" OR IS_DIRECTORY "${input}"))
        message(FATAL_ERROR "WORDLIST_WALKTHROUGH_INPUT is ${WORDLIST_WALKTHROUGH_INPUT}, which "
                            "is not a file (${input}).")
    endif()
    set(WORDLIST_WALKTHROUGH_INPUT "${input}")
endif()
# The box's limits (walkthrough/tracing/box.py): each process's address space, memcheck's own
# included (main.cpp's run under memcheck peaks at 102 MiB); what the program may write to files,
# each and in all; and its processes and threads, the box's first process among them.
walkthrough_setting(MEMORY 512 "^[1-9][0-9]*$" "a number of mebibytes")
walkthrough_setting(FILE_SIZE 64 "^[1-9][0-9]*$" "a number of mebibytes")
walkthrough_setting(PROCESSES 8 "^[1-9][0-9]*$" "a number of processes")
