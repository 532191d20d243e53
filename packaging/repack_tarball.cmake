# SPDX-License-Identifier: MIT
# Run by cpack once it has made the packages: each .tar.gz is packed again as reproducible
# archives are, its top directory first, since CPack 3.25 records the builder's account and the
# file system's order, and leaves the top directory out.
include(${CMAKE_CURRENT_LIST_DIR}/tar_gz.cmake)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.tar\\.gz$")
        continue()
    endif()
    set(unpacked "${CPACK_TOPLEVEL_DIRECTORY}/repack")
    file(REMOVE_RECURSE "${unpacked}")
    file(MAKE_DIRECTORY "${unpacked}")
    execute_process(COMMAND ${TAR} -xzf "${package}" -C "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
    wordlist_tar_gz("${package}" "${unpacked}" "${CPACK_PACKAGE_FILE_NAME}")
    file(REMOVE_RECURSE "${unpacked}")
endforeach()
