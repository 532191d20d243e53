# SPDX-License-Identifier: MIT
# Installs the build (configuration CONFIG) into PREFIX, then checks what a user of the installed
# program meets (the output in the file EXPECTED), running it under EMULATOR (a cross build's)
# where that is set. A DESTDIR in the caller's environment would put the files under
# DESTDIR/PREFIX instead.
unset(ENV{DESTDIR})
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${CONFIG}"
    --prefix "${PREFIX}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# The output is read through head, so that a program printing without end is cut off (and ended
# by SIGPIPE) rather than read until the test times out. It runs in an empty environment, so that
# nothing of the caller's (an LD_PRELOAD, say) runs with it.
file(READ "${EXPECTED}" five_lines)
execute_process(COMMAND env -i ${EMULATOR} "${PREFIX}/bin/wordlist" COMMAND head -c 4096
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0" OR NOT out STREQUAL five_lines OR NOT err STREQUAL "")
    string(SUBSTRING "${out}" 0 100 out_start)
    message(FATAL_ERROR "installed wordlist: statuses (wordlist;head) ${statuses}, "
                        "output starting [${out_start}], errors [${err}]")
endif()

if(NOT EXISTS "${PREFIX}/share/man/man1/wordlist.1.gz")
    message(FATAL_ERROR "the manual page is not installed at share/man/man1/wordlist.1.gz")
endif()
