# SPDX-License-Identifier: MIT
# Installs the build into PREFIX, then checks what a user of the installed program meets.
# A DESTDIR in the caller's environment would put the files under DESTDIR/PREFIX instead.
unset(ENV{DESTDIR})
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND "${PREFIX}/bin/wordlist" OUTPUT_VARIABLE out ERROR_VARIABLE err
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "one\ntwo\nthree\nfour\nfive\n" OR NOT err STREQUAL "")
    message(FATAL_ERROR "installed wordlist: status ${status}, output [${out}], errors [${err}]")
endif()

if(NOT EXISTS "${PREFIX}/share/man/man1/wordlist.1.gz")
    message(FATAL_ERROR "the manual page is not installed at share/man/man1/wordlist.1.gz")
endif()
