# SPDX-License-Identifier: MIT
# Run by cpack once it has made the packages: each .deb's Installed-Size is counted as
# dpkg-gencontrol counts it (deb-substvars(5)), 1 KiB for every directory and the size of every
# file rounded up to KiB, where CPack 3.25 adds up what the file system gives for directories.
# The control member is packed again with the new field, as reproducibly as the rest; the other
# members and their headers are kept.
include(${CMAKE_CURRENT_LIST_DIR}/tar_gz.cmake)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(work "${CPACK_TOPLEVEL_DIRECTORY}/installed-size")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}/control" "${work}/data")

    # A .deb is an ar archive: an 8-byte magic, then for each member a 60-byte header (its size
    # the 10-byte field at 48), the member's data, and a pad byte up to an even offset.
    file(SIZE "${package}" package_size)
    set(offset 8)
    set(members "")
    while(offset LESS package_size)
        file(READ "${package}" header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 0 16 name)
        string(STRIP "${name}" name)
        string(SUBSTRING "${header}" 48 10 size)
        string(STRIP "${size}" size)
        math(EXPR start "${offset} + 60")
        # dd copies the member out byte for byte; CMake's file() reads text.
        execute_process(COMMAND dd "if=${package}" "of=${work}/${name}" iflag=skip_bytes,count_bytes
            skip=${start} count=${size} status=none COMMAND_ERROR_IS_FATAL ANY)
        file(WRITE "${work}/${name}.header" "${header}")
        list(APPEND members ${name})
        math(EXPR offset "${start} + ${size} + ${size} % 2")
    endwhile()

    execute_process(COMMAND ${TAR} -xzf "${work}/data.tar.gz" -C "${work}/data"
        COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${work}/data/*")
    set(installed_size 0)
    foreach(entry IN LISTS entries)
        if(IS_DIRECTORY "${entry}")
            math(EXPR installed_size "${installed_size} + 1")
        else()
            file(SIZE "${entry}" size)
            math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
        endif()
    endforeach()

    execute_process(COMMAND ${TAR} -xzf "${work}/control.tar.gz" -C "${work}/control"
        COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${work}/control/control" control)
    string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${installed_size}" control
        "${control}")
    file(WRITE "${work}/control/control" "${control}")
    wordlist_tar_gz("${work}/control.tar.gz" "${work}/control" ./control ./md5sums)
    file(SIZE "${work}/control.tar.gz" size)
    file(READ "${work}/control.tar.gz.header" header)
    string(SUBSTRING "${header}" 0 48 before)
    string(SUBSTRING "${header}" 58 2 after)
    string(LENGTH "${size}" digits)
    math(EXPR padding "10 - ${digits}")
    string(REPEAT " " ${padding} spaces)
    file(WRITE "${work}/control.tar.gz.header" "${before}${size}${spaces}${after}")

    # The archive again, member by member, each padded to an even size.
    file(WRITE "${work}/magic" "!<arch>\n")
    file(WRITE "${work}/pad" "\n")
    set(parts "${work}/magic")
    foreach(name IN LISTS members)
        list(APPEND parts "${work}/${name}.header" "${work}/${name}")
        file(SIZE "${work}/${name}" size)
        math(EXPR odd "${size} % 2")
        if(odd)
            list(APPEND parts "${work}/pad")
        endif()
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${parts} OUTPUT_FILE "${package}"
        COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${work}")
endforeach()
