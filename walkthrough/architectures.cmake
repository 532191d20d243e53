# SPDX-License-Identifier: MIT
# The runs of the walkthrough's program on other architectures than this machine's, beside its
# own, as WORDLIST_WALKTHROUGH_ARCHITECTURES asks (Debian's names, as the cross presets use them):
# i386, built with Debian's cross compiler and run natively under memcheck. For each one asked,
# either what builds its programs, or why it cannot be made here, which the command says.
#   walkthrough_architectures(ARCHITECTURES...): sets walkthrough_made, the architectures that
#   can be made, and walkthrough_not_made, a JSON object of why each other one cannot.
#   walkthrough_cross_program(ARCH SOURCE DIRECTORY FLAGS...): SOURCE built for ARCH, for stepping,
#   as DIRECTORY/ARCH/wordlist; sets walkthrough_cross_output to it.

function(walkthrough_architectures)
    set(made "")
    set(not_made "{}")
    foreach(arch IN LISTS ARGN)
        set(why "")
        if(arch STREQUAL "amd64")
            continue()  # this machine's, the page's own run
        elseif(arch STREQUAL "s390x")
            set(why "the walkthrough does not trace s390x's run yet (under qemu-user's gdb stub)")
        elseif(arch STREQUAL "i386")
            walkthrough_i386(why)
        endif()
        if(why)
            string(JSON not_made SET "${not_made}" ${arch} "\"${why}\"")
        else()
            list(APPEND made ${arch})
        endif()
    endforeach()
    set(walkthrough_made "${made}" PARENT_SCOPE)
    set(walkthrough_not_made "${not_made}" PARENT_SCOPE)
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
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}/${arch}
        COMMAND ${WORDLIST_CXX_${arch}} -std=c++17 -O0 -g ${ARGN} -o ${output} ${source}
        DEPENDS ${source}
        COMMENT "Building ${source} for ${arch}, for stepping"
        COMMAND_EXPAND_LISTS VERBATIM)
    set(walkthrough_cross_output ${output} PARENT_SCOPE)
endfunction()
