# SPDX-License-Identifier: MIT
# The packages CPack makes: a .tar.gz of the static program, which runs on any x86-64 Linux, and
# a .deb of the dynamically linked one for Debian and Ubuntu, whose policy forbids linking the
# GNU C library statically.

option(WORDLIST_DEBIAN_LAYOUT
    "Install the documentation as a Debian package has it (copyright, changelog.gz)" OFF)
set(WORDLIST_MAINTAINER "the wordlist authors <wordlist@example.org>" CACHE STRING
    "Who answers for the packages, as Name <address>")

if(WORDLIST_DEBIAN_LAYOUT)
    # debian/copyright in the machine-readable format, with the licence text from LICENSE.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
    string(STRIP "${license_text}" license_text)
    string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
    string(REGEX REPLACE "\n" "\n " license_text " ${license_text}")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
    wordlist_gzip(${PROJECT_BINARY_DIR}/changelog)
    add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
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

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Timestamps in the packages come from the last commit, so that building the same commit again
# gives the same bytes; a SOURCE_DATE_EPOCH in cpack's environment wins.
find_package(Git QUIET)
if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_config.cmake.in
    ${PROJECT_BINARY_DIR}/package_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_config.cmake)

include(CPack)
