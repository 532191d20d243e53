# SPDX-License-Identifier: MIT
# Run by cpack once it has made the packages: each .tar.gz is packed again as reproducible
# archives are, since CPack 3.25 records the builder's account and the file system's order. The
# members, the top directory first, in name order, owned by 0/0 without names, rwxr-xr-x or
# rw-r--r--, with the source's time (SOURCE_DATE_EPOCH, where cpack has one), in GNU format,
# compressed without name or time.
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.tar\\.gz$")
        continue()
    endif()
    set(unpacked "${CPACK_TOPLEVEL_DIRECTORY}/repack")
    file(REMOVE_RECURSE "${unpacked}")
    file(MAKE_DIRECTORY "${unpacked}")
    execute_process(COMMAND ${TAR} -xzf "${package}" -C "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
    set(time "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        set(time "--mtime=@$ENV{SOURCE_DATE_EPOCH}")
    endif()
    execute_process(
        COMMAND ${TAR} --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
                --mode=u=rwX,go=rX ${time} --directory "${unpacked}" "${CPACK_PACKAGE_FILE_NAME}"
        COMMAND ${GZIP} -9n
        OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${unpacked}")
endforeach()
