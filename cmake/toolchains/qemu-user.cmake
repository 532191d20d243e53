# SPDX-License-Identifier: MIT
# qemu_user_name(VARIABLE GNU_CPU): sets VARIABLE to the name qemu-user's program has for the GNU
# processor GNU_CPU, qemu-NAME: qemu names a few processors otherwise than GNU does. Run as a
# script, `cmake -DGNU_CPU=CPU -P qemu-user.cmake` prints NAME, as CI's sbuild stage asks it.
function(qemu_user_name variable gnu_cpu)
    string(REGEX REPLACE "^i[3-6]86$" "i386" name ${gnu_cpu})
    string(REGEX REPLACE "^powerpc" "ppc" name ${name})
    set(${variable} ${name} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    qemu_user_name(name ${GNU_CPU})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${name})
endif()
