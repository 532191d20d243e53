# SPDX-License-Identifier: MIT
# Run by cpack once it has made the packages: each member of a .deb is rw-r--r--, as dpkg-deb
# makes them, whatever the builder's umask (CPack takes the mode from the files it wrote).
# A .deb is an ar archive: an 8-byte magic, then for each member a 60-byte header of text
# fields, the member's data, and a pad byte up to an even offset. The mode is the header's
# 8-byte field at offset 40, its size the 10-byte field at 48; the mode is rewritten in place.
find_program(DD dd REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE "${package}" package_size)
    set(offset 8)
    while(offset LESS package_size)
        file(READ "${package}" header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 48 10 member_size)
        string(STRIP "${member_size}" member_size)
        math(EXPR mode_offset "${offset} + 40")
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E echo_append "100644  "
            COMMAND ${DD} "of=${package}" bs=1 seek=${mode_offset} conv=notrunc status=none
            COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
endforeach()
