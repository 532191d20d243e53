# SPDX-License-Identifier: MIT
# Prints, one a line, the Debian architectures that CMakePresets.json's cross presets build for
# (their WORDLIST_CROSS_ARCH), each followed by " native" where the build machine runs its
# programs itself (WORDLIST_CROSS_NATIVE): run as `cmake -P cmake/cross-architectures.cmake`, by
# CI's cross and sbuild stages, so that the presets are the one list of them.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(lines "")
foreach(index RANGE ${last})
    string(JSON arch ERROR_VARIABLE absent
           GET "${presets}" configurePresets ${index} cacheVariables WORDLIST_CROSS_ARCH)
    if(absent)
        continue()
    endif()
    string(JSON native ERROR_VARIABLE absent
           GET "${presets}" configurePresets ${index} cacheVariables WORDLIST_CROSS_NATIVE)
    if(NOT absent AND native)
        string(APPEND arch " native")
    endif()
    string(APPEND lines "${arch}\n")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${lines}")
