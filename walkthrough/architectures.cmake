# SPDX-License-Identifier: MIT
# The runs of the walkthrough's program on other architectures than this machine's, beside its
# own, as WORDLIST_WALKTHROUGH_ARCHITECTURES asks (Debian's names, as the cross presets use them):
# i386, built with Debian's cross compiler and run natively under memcheck; s390x, built with
# Debian's cross compiler and run under qemu-user, whose gdb stub gdb-multiarch steps, without
# memcheck. For each one asked, either what builds its programs, or why it cannot be made here,
# which the command says.
#   walkthrough_architectures(ARCHITECTURES...): sets walkthrough_made, the architectures that
#   can be made, walkthrough_not_made, a JSON object of why each other one cannot, and
#   walkthrough_emulated, a JSON object of what runs each one made under qemu-user (its qemu,
#   its gdb and its C library's directory), and walkthrough_qemu_ARCH for each of those.
#   walkthrough_cross_program(ARCH SOURCE DIRECTORY FLAGS...): SOURCE built for ARCH, for stepping,
#   as DIRECTORY/ARCH/wordlist; sets walkthrough_cross_output to it. One run under qemu-user has
#   tracing/allocations.cpp linked in, the free store's functions whose calls the tracer learns
#   its blocks from, named outside the source tree so that it is not stepped as the program's.

function(walkthrough_architectures)
    set(made "")
    set(not_made "{}")
    set(emulated "{}")
    foreach(arch IN LISTS ARGN)
        set(why "")
        if(arch STREQUAL "amd64")
            continue()  # this machine's, the page's own run
        elseif(arch STREQUAL "s390x")
            walkthrough_s390x(why)
            if(NOT why)
                set(run "{}")
                string(JSON run SET "${run}" qemu "\"${WORDLIST_QEMU_S390X}\"")
                string(JSON run SET "${run}" gdb "\"${WORDLIST_GDB_MULTIARCH}\"")
                string(JSON run SET "${run}" sysroot "\"/usr/s390x-linux-gnu\"")
                string(JSON emulated SET "${emulated}" s390x "${run}")
                set(walkthrough_qemu_s390x TRUE PARENT_SCOPE)
            endif()
        elseif(arch STREQUAL "i386")
            walkthrough_i386(why)
        else()
            set(why "the walkthrough knows no such architecture (it knows i386 and s390x)")
        endif()
        if(why)
            string(JSON not_made SET "${not_made}" ${arch} "\"${why}\"")
        else()
            list(APPEND made ${arch})
        endif()
    endforeach()
    set(walkthrough_made "${made}" PARENT_SCOPE)
    set(walkthrough_not_made "${not_made}" PARENT_SCOPE)
    set(walkthrough_emulated "${emulated}" PARENT_SCOPE)
endfunction()

# s390x's: the cross compiler, the C and C++ libraries its programs run with (their packages'
# files under /usr/s390x-linux-gnu, where qemu is told to look), qemu-user's qemu-s390x, and a
# gdb that knows s390x, with Python.
function(walkthrough_s390x why)
    set(lacks "")
    find_program(WORDLIST_CXX_s390x s390x-linux-gnu-g++ DOC "The compiler of the s390x run")
    if(NOT EXISTS "${WORDLIST_CXX_s390x}")
        list(APPEND lacks "its cross compiler, s390x-linux-gnu-g++")
    endif()
    foreach(library ld64.so.1 libstdc++.so.6)
        if(NOT EXISTS /usr/s390x-linux-gnu/lib/${library})
            list(APPEND lacks "its library /usr/s390x-linux-gnu/lib/${library}")
        endif()
    endforeach()
    find_program(WORDLIST_QEMU_S390X qemu-s390x DOC "qemu-user's qemu-s390x, with its gdb stub")
    if(NOT EXISTS "${WORDLIST_QEMU_S390X}")
        list(APPEND lacks "qemu-user's qemu-s390x, which runs it")
    endif()
    find_program(WORDLIST_GDB_MULTIARCH gdb-multiarch DOC "The gdb that steps the s390x run")
    set(status 1)
    if(EXISTS "${WORDLIST_GDB_MULTIARCH}")
        execute_process(COMMAND ${WORDLIST_GDB_MULTIARCH} -batch -nx -ex "python import gdb"
            RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(NOT status EQUAL 0)
        list(APPEND lacks "gdb-multiarch, with Python, which steps it")
    endif()
    if(lacks)
        list(JOIN lacks ", " lacks)
        string(CONCAT said "it needs ${lacks}: "
            "sudo apt-get satisfy $(sed -n 's/^walkthrough-s390x: //p' prerequisites.txt)")
        set(${why} "${said}" PARENT_SCOPE)
    endif()
endfunction()

# i386's: the cross compiler, the C++ library its programs run with, and memcheck's symbols of
# its C library (valgrind stops without them), which are another architecture's package.
function(walkthrough_i386 why)
    set(lacks "")
    find_program(WORDLIST_CXX_i386 i686-linux-gnu-g++ DOC "The compiler of the i386 run")
    if(NOT WORDLIST_CXX_i386)
        list(APPEND lacks "its cross compiler, i686-linux-gnu-g++")
    endif()
    if(NOT EXISTS /usr/lib32/libstdc++.so.6)
        list(APPEND lacks "its C++ library, /usr/lib32/libstdc++.so.6")
    endif()
    execute_process(COMMAND dpkg-query -W -f=\${db:Status-Status} libc6-dbg:i386
        OUTPUT_VARIABLE status ERROR_QUIET)
    if(NOT status STREQUAL "installed")
        list(APPEND lacks "libc6-dbg:i386, the symbols memcheck needs of its C library")
    endif()
    if(lacks)
        list(JOIN lacks ", " lacks)
        string(CONCAT said "it needs ${lacks}: sudo dpkg --add-architecture i386 && "
            "sudo apt-get update && "
            "sudo apt-get satisfy $(sed -n 's/^walkthrough-i386: //p' prerequisites.txt)")
        set(${why} "${said}" PARENT_SCOPE)
    endif()
endfunction()

function(walkthrough_cross_program arch source directory)
    set(output ${directory}/${arch}/wordlist)
    set(sources ${source})
    set(flags ${ARGN})
    if(walkthrough_qemu_${arch})
        set(allocations ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tracing/allocations.cpp)
        list(APPEND sources ${allocations})
        # The last map that matches is the one that counts.
        list(APPEND flags
            -ffile-prefix-map=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tracing=/walkthrough-library)
    endif()
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}/${arch}
        COMMAND ${WORDLIST_CXX_${arch}} -std=c++17 -O0 -g ${flags} -o ${output} ${sources}
        DEPENDS ${sources}
        COMMENT "Building ${source} for ${arch}, for stepping"
        COMMAND_EXPAND_LISTS VERBATIM)
    set(walkthrough_cross_output ${output} PARENT_SCOPE)
endfunction()
