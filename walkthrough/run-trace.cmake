# SPDX-License-Identifier: MIT
# Runs the tracer under gdb: PROGRAM's run, stepped through the source in SOURCE_DIR, into
# DIRECTORY/trace.json, its standard output in DIRECTORY/stdout and what gdb printed in
# DIRECTORY/gdb.log; at most STEPS steps.
#   cmake -DGDB=... -DTRACER=... -DPROGRAM=... -DSOURCE_DIR=... -DDIRECTORY=... -DSTEPS=...
#         -P run-trace.cmake
# Where the trace fails, it says why and how to mend it, and leaves no trace.json behind.

file(REMOVE ${DIRECTORY}/trace.json)
# gdb's own quoting, for its command line: the paths may hold spaces.
set(arguments "")
foreach(argument "${PROGRAM}" "${SOURCE_DIR}" "${DIRECTORY}/stdout" "${DIRECTORY}/trace.json"
                 "${STEPS}")
    string(REPLACE "\\" "\\\\" argument "${argument}")
    string(REPLACE "\"" "\\\"" argument "${argument}")
    string(APPEND arguments " \"${argument}\"")
endforeach()
# No debuginfod: the trace reads nothing from the network, and needs no symbols but the
# program's own.
execute_process(
    COMMAND ${GDB} -batch -nx -iex "set debuginfod enabled off" -x ${TRACER}
            -ex "walkthrough-trace${arguments}"
    OUTPUT_FILE ${DIRECTORY}/gdb.log
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${DIRECTORY}/trace.json)
    string(REGEX MATCH "walkthrough: [^\n]*" reason "${errors}")
    if(NOT reason)
        set(reason "gdb failed (${status}) before the trace was written:\n${errors}")
    endif()
    message(FATAL_ERROR "${reason}\n(gdb's output: ${DIRECTORY}/gdb.log)")
endif()
