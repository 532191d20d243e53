# SPDX-License-Identifier: MIT
# The packages CPack makes: a .tar.gz of the static program, which runs on any x86-64 Linux, and
# a .deb of the dynamically linked one for Debian and Ubuntu, whose policy forbids linking the
# GNU C library statically.

# Sets VARIABLE to the Debian package that holds FILE (a symbolic link is followed to the file).
function(wordlist_owning_package file variable)
    file(REAL_PATH "${file}" path)
    execute_process(COMMAND dpkg-query --search "${path}" OUTPUT_VARIABLE owner
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE ":.*" "" package "${owner}")
    set(${variable} ${package} PARENT_SCOPE)
endfunction()

option(WORDLIST_DEBIAN_LAYOUT
    "Install the documentation as a Debian package has it (copyright, changelog.gz)" OFF)
set(WORDLIST_MAINTAINER "the wordlist authors <wordlist@example.org>" CACHE STRING
    "Who answers for the packages, as Name <address>")

# The packages are named for the architecture they are built for, which is the target's, not
# necessarily the build machine's.
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

if(WORDLIST_DEBIAN_LAYOUT)
    # The program is built as Debian builds every package: with the flags that dpkg-buildflags
    # gives with all hardening on, run from the source directory (so that -ffile-prefix-map
    # takes its path out of the debug information). Without dpkg-buildflags: the flags that
    # Debian 12's gives.
    set(debian_CPPFLAGS -Wdate-time -D_FORTIFY_SOURCE=2)
    set(debian_CXXFLAGS -g -O2 -ffile-prefix-map=${source_dir}=. -fstack-protector-strong
        -Wformat -Werror=format-security)
    set(debian_LDFLAGS -Wl,-z,relro -Wl,-z,now)
    find_program(DPKG_BUILDFLAGS dpkg-buildflags)
    if(DPKG_BUILDFLAGS)
        foreach(flags CPPFLAGS CXXFLAGS LDFLAGS)
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                        ${DPKG_BUILDFLAGS} --get ${flags}
                WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE value
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            separate_arguments(debian_${flags} UNIX_COMMAND "${value}")
        endforeach()
    endif()
    target_compile_options(wordlist_program INTERFACE ${debian_CPPFLAGS} ${debian_CXXFLAGS})
    target_link_options(wordlist_program INTERFACE ${debian_LDFLAGS})
    # A position-independent executable, as hardening=+all asks, said outright rather than left to
    # the compiler's default (Debian's GCC makes one anyway; not every compiler does).
    include(CheckPIESupported)
    check_pie_supported()
    set_target_properties(wordlist PROPERTIES POSITION_INDEPENDENT_CODE ON)

    # Cross-built, the program needs the target's libraries, which Debian's cross compiler keeps in
    # its own root, held by packages named LIBRARY-ARCH-cross. dpkg-shlibdeps is told where they
    # are, and takes what the program needs from those packages' shlibs files, less the :ARCH they
    # qualify each dependency with (this package is for ARCH itself); cross_shlibs.cmake puts them
    # where dpkg-shlibdeps looks, as debian/shlibs.local.
    if(CMAKE_CROSSCOMPILING)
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
        string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" shlibs "${shlibs}")
        file(WRITE ${PROJECT_BINARY_DIR}/shlibs.local "${shlibs}")
        set(CPACK_WORDLIST_SHLIBS_LOCAL ${PROJECT_BINARY_DIR}/shlibs.local)
    endif()

    # debian/copyright in the machine-readable format, with the licence text from LICENSE.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
    string(STRIP "${license_text}" license_text)
    string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
    string(REGEX REPLACE "\n" "\n " license_text " ${license_text}")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
    wordlist_gzip(${PROJECT_BINARY_DIR}/changelog)
    # Not named changelog: a target must not share its name with a file it makes.
    add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    if(WORDLIST_LINKED_STATIC)
        include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)
    endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
if(WORDLIST_DEBIAN_LAYOUT)
    set(CPACK_GENERATOR DEB)
else()
    set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

configure_file(${CMAKE_CURRENT_LIST_DIR}/package_config.cmake.in
    ${PROJECT_BINARY_DIR}/package_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_config.cmake)

# The builder's umask must not reach the packages: CPack creates the directories of the staged
# tree, and the members of a .deb, with the mode it leaves. Beside each package goes its SHA-256
# checksum.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PRE_BUILD_SCRIPTS
    ${CMAKE_CURRENT_LIST_DIR}/staged_modes.cmake ${CMAKE_CURRENT_LIST_DIR}/cross_shlibs.cmake)
set(CPACK_POST_BUILD_SCRIPTS
    ${CMAKE_CURRENT_LIST_DIR}/deb_member_modes.cmake ${CMAKE_CURRENT_LIST_DIR}/checksum.cmake)

# The source package: exactly the files of the commit checked out, under wordlist-VERSION/.
set(source_package ${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
add_custom_target(source_package
    COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${source_dir}
            -DPREFIX=${PROJECT_NAME}-${PROJECT_VERSION}/ -DOUTPUT=${source_package}
            -P ${CMAKE_CURRENT_LIST_DIR}/source_package.cmake
    COMMAND ${CMAKE_COMMAND} -DPACKAGE=${source_package} -P ${CMAKE_CURRENT_LIST_DIR}/checksum.cmake
    COMMENT "Making ${source_package}" VERBATIM)

include(CPack)
