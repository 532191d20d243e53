# SPDX-License-Identifier: MIT
# Included for WORDLIST_STATIC. The static program, added to wordlist_program_flags: linked
# statically, hardened where it costs nothing at start-up, with libc++ (WORDLIST_LIBCXX) and by
# lld (for the start-up order, startup-order.cmake) where the toolchain has them.
# Gives, for the notices the static program must carry, wordlist_cxx_library, the C++ library
# linked in (libc++ or libstdc++), wordlist_runtime, the run-time support linked in (libgcc,
# compiler-rt, or compiler-rt with libgcc after it), and wordlist_unwinder, the unwinder (libgcc
# or libunwind); and CMAKE_STRIP, replaced where CMake picked a strip that cannot strip this
# program; and links_with_lld.

# Sets RESULT to whether a program that uses what main.cpp uses of the libraries (the free
# store, strings, exceptions, std::cout and snprintf) builds with the COMPILE options and links
# with the LINK options, and OUTPUT, where named, to what the compiler and linker printed.
function(wordlist_builds result)
    cmake_parse_arguments(PARSE_ARGV 1 build "" "OUTPUT" "COMPILE;LINK")
    try_compile(builds SOURCE_FROM_CONTENT builds.cpp [[
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
int main(int argc, char**)
{
    char line[8];
    try {
        std::string* word = new std::string("one");
        std::snprintf(line, sizeof line, "%s", word->c_str());
        if (argc > 1) {
            throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }
    std::cout << line << std::endl;
}
]]
        COMPILE_DEFINITIONS ${build_COMPILE} LINK_OPTIONS ${build_LINK} NO_CACHE
        OUTPUT_VARIABLE output)
    set(${result} ${builds} PARENT_SCOPE)
    if(build_OUTPUT)
        set(${build_OUTPUT} "${output}" PARENT_SCOPE)
    endif()
endfunction()

# Dropping unused sections makes the file a quarter smaller and the start a little faster.
set(static_link_options -static -Wl,--gc-sections)
wordlist_builds(links_static LINK ${static_link_options})
if(NOT links_static)
    message(FATAL_ERROR "WORDLIST_STATIC is on, but ${CMAKE_CXX_COMPILER} cannot link a static "
                        "C++ program here: it needs the C and C++ libraries as static archives "
                        "(Debian: libc6-dev, and libstdc++-N-dev for g++-N). Install them, or "
                        "configure with -DWORDLIST_STATIC=OFF for a dynamic program.")
endif()
target_link_options(wordlist_program_flags INTERFACE ${static_link_options})

# Both C++ libraries set up the eight standard streams and the classic locale before main, and
# libc++ in a quarter of the instructions: 11k against libstdc++'s 44k (Debian 12, callgrind).
set(wordlist_cxx_library libstdc++)
set(wordlist_runtime libgcc)
set(wordlist_unwinder libgcc)
if(WORDLIST_LIBCXX)
    wordlist_builds(links_libcxx COMPILE -stdlib=libc++ LINK ${static_link_options} -stdlib=libc++)
    if(links_libcxx)
        target_compile_options(wordlist_program_flags INTERFACE -stdlib=libc++)
        target_link_options(wordlist_program_flags INTERFACE -stdlib=libc++)
        set(wordlist_cxx_library libc++)
    else()
        message(WARNING "The static program cannot be linked with libc++ here (it needs Clang "
                        "and libc++; Debian: clang, libc++-dev, libc++abi-dev), so it is linked "
                        "with libstdc++, which starts slower.")
    endif()
endif()

# Static PIE is left out: it costs the start-up more than all the rest of the hardening.
# _FORTIFY_SOURCE needs optimisation, so debug builds go without.
target_compile_options(wordlist_program_flags INTERFACE
    -fstack-protector-strong -fstack-clash-protection -Werror=format-security
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
target_link_options(wordlist_program_flags INTERFACE -Wl,-z,relro -Wl,-z,now)

# lld, wherever the compiler links with it: it lays out the code and data that run at start-up
# side by side, in the order that startup-order.cmake makes from WORDLIST_STARTUP_RULES, and reads
# the archives in any order, which LLVM's run-time support needs where it lacks a routine
# (llvm-runtime.cmake). A cross build links with its toolchain's own linker: GCC's cross
# compilers do not look for lld, and the rules are for x86-64's C library.
set(lld_options "")
wordlist_builds(links_with_lld LINK ${static_link_options} -fuse-ld=lld)
if(links_with_lld)
    set(lld_options -fuse-ld=lld)
    # Code on pages of its own, as GNU ld lays it out on x86-64: the code then starts on a page
    # boundary, not partway into the page where the read-only data ends, which leaves room
    # beside the start-up code for the string functions that each x86-64 level runs.
    target_link_options(wordlist_program_flags INTERFACE -fuse-ld=lld -Wl,-z,separate-code)
elseif(WORDLIST_STARTUP_RULES)
    message(WARNING "The compiler cannot link with lld here (Debian: install lld), so the static "
                    "program is linked without the start-up order and starts with more page "
                    "faults.")
endif()

if(wordlist_cxx_library STREQUAL "libc++")
    include(llvm-runtime)
endif()

# llvm-strip 14, which CMake picks for Clang, fails on a static glibc program ("Link field
# value ... in section .rela.plt is not a symbol table") and leaves it whole.
if(CMAKE_STRIP MATCHES "llvm-strip[^/]*$")
    find_program(GNU_STRIP strip REQUIRED)
    set(CMAKE_STRIP ${GNU_STRIP})
endif()
