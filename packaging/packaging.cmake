# SPDX-License-Identifier: MIT
# The packages CPack makes: a .tar.gz of the static program, which runs on any x86-64 Linux, and
# a .deb of the dynamically linked one for Debian and Ubuntu, whose policy forbids linking the
# GNU C library statically.

# Runs git on the source directory, setting git_output and git_status. A checkout that belongs to
# another user (a packager's unpacked tree, say) is read too: this build already runs its
# CMakeLists.txt, so it trusts it no less than git would be asked to.
find_package(Git QUIET)
file(REAL_PATH ${PROJECT_SOURCE_DIR} source_dir)
function(wordlist_git)
    set(git_status 1 PARENT_SCOPE)
    set(git_output "" PARENT_SCOPE)
    if(Git_FOUND)
        execute_process(
            COMMAND ${GIT_EXECUTABLE} -c safe.directory=${source_dir} ${ARGN}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE status
            OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(git_status ${status} PARENT_SCOPE)
        set(git_output "${output}" PARENT_SCOPE)
    endif()
endfunction()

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
    # Not named changelog: a target must not share its name with a file it makes.
    add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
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

# Timestamps in the packages are the time of the commit they are made from, so that making them
# again gives the same bytes. A source package, made by git archive, has that time in
# commit-time (see .gitattributes); a git work tree of the project's own gives it through git;
# a SOURCE_DATE_EPOCH in the environment, at configure or when cpack runs, wins.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/commit-time archived_commit_time LIMIT_COUNT 1)
set(source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(source_date_epoch STREQUAL "" AND archived_commit_time MATCHES "^[0-9]+$")
    set(source_date_epoch ${archived_commit_time})
elseif(source_date_epoch STREQUAL "")
    wordlist_git(rev-parse --show-toplevel)
    # Only the project's own repository: a copy unpacked inside another repository must not
    # take that repository's time.
    if(git_status EQUAL 0 AND git_output STREQUAL source_dir)
        wordlist_git(log -1 --format=%ct)
        set(source_date_epoch ${git_output})
    endif()
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
    message(WARNING "Neither git nor packaging/commit-time gives the time of this source, so "
                    "the packages will carry the time they are made; set SOURCE_DATE_EPOCH to "
                    "make them reproducible.")
    set(source_date_epoch "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_config.cmake.in
    ${PROJECT_BINARY_DIR}/package_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_config.cmake)

# The builder's umask must not reach the packages: CPack creates the directories of the staged
# tree, and the members of a .deb, with the mode it leaves.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/staged_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_member_modes.cmake)

# The source package: exactly the files of the commit checked out, under wordlist-VERSION/.
set(source_package ${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
add_custom_target(source_package
    COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${source_dir}
            -DPREFIX=${PROJECT_NAME}-${PROJECT_VERSION}/ -DOUTPUT=${source_package}
            -P ${CMAKE_CURRENT_LIST_DIR}/source_package.cmake
    COMMENT "Making ${source_package}" VERBATIM)

include(CPack)
