# SPDX-License-Identifier: MIT
# Included for WORDLIST_COVERAGE. The program (wordlist_program_flags) is instrumented, every
# build starts the counts afresh, the suite adds to them, and the target coverage_report prints
# the lines and branches of main.cpp that the suite ran, failing below 100% of lines.

target_compile_options(wordlist_program_flags INTERFACE --coverage)
target_link_options(wordlist_program_flags INTERFACE --coverage)

find_program(GCOVR gcovr REQUIRED)
string(REGEX MATCH "^[0-9]+" compiler_major ${CMAKE_CXX_COMPILER_VERSION})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    find_program(LLVM_COV NAMES llvm-cov-${compiler_major} llvm-cov REQUIRED)
    set(gcov_tool "${LLVM_COV} gcov")
else()
    find_program(GCOV NAMES gcov-${compiler_major} gcov REQUIRED)
    set(gcov_tool "${GCOV}")
endif()
add_custom_target(coverage_reset ALL
    COMMAND find ${PROJECT_BINARY_DIR} -name "*.gcda" -delete
    COMMENT "Clearing the coverage counts" VERBATIM)
set(gcovr_command ${GCOVR} --root ${PROJECT_SOURCE_DIR} --filter main.cpp
    --gcov-executable ${gcov_tool} --exclude-throw-branches --exclude-unreachable-branches
    ${PROJECT_BINARY_DIR})
# gcovr 7 and later name the branch report --txt-metric branch and warn of --branches; gcovr 5
# (Debian 12) has only --branches.
execute_process(COMMAND ${GCOVR} --help OUTPUT_VARIABLE gcovr_help)
if(gcovr_help MATCHES "--txt-metric")
    set(branch_report --txt-metric branch)
else()
    set(branch_report --branches)
endif()
add_custom_target(coverage_report
    COMMAND ${gcovr_command} ${branch_report}
    COMMAND ${gcovr_command} --print-summary --fail-under-line 100
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Coverage of main.cpp by the test suite" VERBATIM)
