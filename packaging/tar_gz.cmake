# SPDX-License-Identifier: MIT
# wordlist_tar_gz(ARCHIVE DIRECTORY MEMBER...) packs the MEMBERs of DIRECTORY into ARCHIVE as
# reproducible archives are packed: in name order, owned by 0/0 without names, rwxr-xr-x or
# rw-r--r--, with the source's time (SOURCE_DATE_EPOCH, where cpack has one), in GNU format,
# compressed without name or time. For the cpack scripts that pack an archive again.
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)
function(wordlist_tar_gz archive directory)
    set(time "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        set(time "--mtime=@$ENV{SOURCE_DATE_EPOCH}")
    endif()
    execute_process(
        COMMAND ${TAR} --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
                --mode=u=rwX,go=rX ${time} --directory "${directory}" ${ARGN}
        COMMAND ${GZIP} -9n
        OUTPUT_FILE "${archive}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
