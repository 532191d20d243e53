# SPDX-License-Identifier: MIT
# The packages made here: with CPack, a .tar.gz of the static program, which runs on any Linux of
# its architecture; and the source package. The .deb is Debian's own build, from debian/. Reads
# source_date_epoch (source-date.cmake). The scripts cpack runs are in packaging/.
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# ---- What the .tar.gz holds besides the program and its manual page ----

# A distribution's package brings its own copyright file. The README is left out: it is the
# repository's, and its links name files that only the repository holds.
if(WORDLIST_STATIC)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    include(notices)
endif()

# ---- CPack ----

# Named for the architecture built for, which is the target's, not necessarily the build
# machine's.
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GENERATOR TGZ)
set(CPACK_STRIP_FILES ON)

configure_file(${packaging_dir}/package_config.cmake.in
    ${PROJECT_BINARY_DIR}/package_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_config.cmake)

# Neither the builder's account, umask and file system, nor the time of the build reach the
# .tar.gz: CPack takes the modes from what it wrote under the umask, records the builder as the
# owner and adds the members in the file system's order, so it is packed again, with the modes,
# owner and order set there (tar_gz.cmake). Beside it goes its SHA-256 checksum, made last.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${packaging_dir}/repack_tarball.cmake ${packaging_dir}/checksum.cmake)

# The source package: exactly the files of the commit checked out, under wordlist-VERSION/.
find_package(Git QUIET)
file(REAL_PATH ${PROJECT_SOURCE_DIR} source_dir)
set(source_package ${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
add_custom_target(source_package
    COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${source_dir}
            -DPREFIX=${PROJECT_NAME}-${PROJECT_VERSION}/ -DOUTPUT=${source_package}
            -P ${packaging_dir}/source_package.cmake
    COMMAND ${CMAKE_COMMAND} -DPACKAGE=${source_package} -P ${packaging_dir}/checksum.cmake
    COMMENT "Making ${source_package}" VERBATIM)

include(CPack)
