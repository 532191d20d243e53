# SPDX-License-Identifier: MIT
# Cross-builds for the Debian architecture WORDLIST_CROSS_ARCH (arm64, armhf, s390x, ...) with
# Debian's cross compilers (g++-TRIPLET), and runs what it builds (the tests, and the programs
# they start) under qemu-user, unless WORDLIST_CROSS_NATIVE says that the build machine runs
# that architecture's programs itself, as an x86-64 kernel runs i386's.
if(NOT WORDLIST_CROSS_ARCH)
    message(FATAL_ERROR "This toolchain file builds for the Debian architecture that "
                        "WORDLIST_CROSS_ARCH names (such as armhf), and none is named.")
endif()
# try_compile reads this file again, in a project of its own that sees only these variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WORDLIST_CROSS_ARCH WORDLIST_CROSS_NATIVE)

# Debian's own names: the GNU triplet the cross compilers and the target's root are named for,
# and the processor, which names the .tar.gz.
foreach(name GNU_TYPE GNU_CPU)
    execute_process(COMMAND dpkg-architecture --host-arch ${WORDLIST_CROSS_ARCH}
                            --query DEB_HOST_${name}
        OUTPUT_VARIABLE ${name} OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_VARIABLE problem RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-architecture (Debian: install dpkg-dev) does not know the "
                            "architecture ${WORDLIST_CROSS_ARCH}: ${problem}")
    endif()
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${GNU_CPU})
set(CMAKE_C_COMPILER ${GNU_TYPE}-gcc)
set(CMAKE_CXX_COMPILER ${GNU_TYPE}-g++)

# Libraries, headers and packages for the target only; programs (git, gzip) the build machine's.
set(target_root /usr/${GNU_TYPE})
set(CMAKE_FIND_ROOT_PATH ${target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where a dynamically linked program finds the target's loader and libraries.
if(NOT WORDLIST_CROSS_NATIVE)
    include(${CMAKE_CURRENT_LIST_DIR}/qemu-user.cmake)
    qemu_user_name(qemu_cpu ${GNU_CPU})
    find_program(WORDLIST_QEMU qemu-${qemu_cpu})
    if(WORDLIST_QEMU)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${WORDLIST_QEMU} -L ${target_root})
    endif()
endif()
