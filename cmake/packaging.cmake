# SPDX-License-Identifier: MIT
# The packages CPack makes: a .tar.gz of the static program, which runs on any Linux of its
# architecture, and, with WORDLIST_DEBIAN, a .deb of the dynamically linked one for Debian and
# Ubuntu, whose policy forbids linking the GNU C library statically. Reads debian_architecture
# (debian-flags.cmake), wordlist_cxx_library (static-link.cmake) and source_date_epoch
# (source-date.cmake). The scripts cpack runs are in packaging/.
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# Sets VARIABLE to the Debian package that holds FILE (a symbolic link is followed to the file).
function(wordlist_owning_package file variable)
    file(REAL_PATH "${file}" path)
    execute_process(COMMAND dpkg-query --search "${path}" OUTPUT_VARIABLE owner
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE ":.*" "" package "${owner}")
    set(${variable} ${package} PARENT_SCOPE)
endfunction()

# ---- What the packages hold besides the program and its manual page ----

if(WORDLIST_DEBIAN)
    # debian/copyright in the machine-readable format, with the licence text from LICENSE.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
    string(STRIP "${license_text}" license_text)
    string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
    string(REGEX REPLACE "\n" "\n " license_text " ${license_text}")
    configure_file(${packaging_dir}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
    configure_file(${packaging_dir}/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
    wordlist_gzip(${PROJECT_BINARY_DIR}/changelog)
    # Documentation compressed as dh_compress does: every file over 4 KiB.
    set(readme ${PROJECT_SOURCE_DIR}/README.md)
    file(SIZE ${readme} readme_size)
    if(readme_size GREATER 4096)
        configure_file(${readme} ${PROJECT_BINARY_DIR}/README.md COPYONLY)
        wordlist_gzip(${PROJECT_BINARY_DIR}/README.md)
        set(readme ${PROJECT_BINARY_DIR}/README.md.gz)
    endif()
    # Not named changelog: a target must not share its name with a file it makes.
    add_custom_target(debian_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz ${readme})
    install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz ${readme}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
    if(WORDLIST_STATIC)
        include(notices)
    endif()
endif()

# Cross-built, the program needs the target's libraries, which Debian's cross compiler keeps in
# its own root, held by packages named LIBRARY-ARCH-cross. dpkg-shlibdeps is told where they are,
# and takes what the program needs from those packages' shlibs files, less the :ARCH they
# qualify each dependency with (this package is for ARCH itself); cross_shlibs.cmake puts them
# where dpkg-shlibdeps looks, as debian/shlibs.local.
if(WORDLIST_DEBIAN AND CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_FIND_ROOT_PATH}/lib)
    set(shlibs "")
    foreach(library libc.so.6 libgcc_s.so.1 libstdc++.so.6)
        wordlist_owning_package(${CMAKE_FIND_ROOT_PATH}/lib/${library} package)
        execute_process(COMMAND dpkg-query --control-path ${package} shlibs
            OUTPUT_VARIABLE shlibs_file OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        file(READ ${shlibs_file} package_shlibs)
        string(APPEND shlibs "${package_shlibs}")
    endforeach()
    string(REPLACE ":${debian_architecture}" "" shlibs "${shlibs}")
    file(WRITE ${PROJECT_BINARY_DIR}/shlibs.local "${shlibs}")
    set(CPACK_WORDLIST_SHLIBS_LOCAL ${PROJECT_BINARY_DIR}/shlibs.local)
endif()

# ---- CPack ----

# Named for the architecture built for, which is the target's, not necessarily the build
# machine's.
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PACKAGE_VENDOR "the wordlist authors")
set(CPACK_PACKAGE_CONTACT "${WORDLIST_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print a linked list of five words")
# The extended description, in lines short enough for Debian's 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "wordlist builds a singly linked list of the five words one, two, three,"
    "four and five in memory, then walks it from the first node to the last and"
    "prints each word on a line of its own. It is a small model of how such a"
    "program is built, tested and shipped: it reports output that could not be"
    "written and memory that ran out, and starts fast.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What the package target makes; the package presets name their generator themselves.
if(WORDLIST_DEBIAN)
    set(CPACK_GENERATOR DEB)
else()
    set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_architecture})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

configure_file(${packaging_dir}/package_config.cmake.in
    ${PROJECT_BINARY_DIR}/package_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_config.cmake)

# Neither the builder's account, umask and file system, nor the time of the build reach the
# packages: CPack takes the modes of the staged directories and the .deb's members from what it
# wrote under the umask, records the builder as the .tar.gz's owner, adds its members in the
# file system's order and counts the .deb's Installed-Size in the file system's blocks. Beside
# each package goes its SHA-256 checksum, made last.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PRE_BUILD_SCRIPTS
    ${packaging_dir}/staged_modes.cmake ${packaging_dir}/cross_shlibs.cmake)
set(CPACK_POST_BUILD_SCRIPTS
    ${packaging_dir}/repack_tarball.cmake ${packaging_dir}/deb_installed_size.cmake
    ${packaging_dir}/deb_member_modes.cmake ${packaging_dir}/checksum.cmake)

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
