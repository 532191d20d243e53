# SPDX-License-Identifier: MIT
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

# The time of the source: the time of the commit it comes from. The packages' timestamps and the
# dates in the manual page and the Debian changelog are this time, so that building the same
# commit again gives the same bytes. A source package, made by git archive, has that time in
# commit-time (see .gitattributes); a git work tree of the project's own gives it through git;
# a SOURCE_DATE_EPOCH in the environment wins (and one where cpack runs wins for the packages).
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

# The dates written into the manual page and the Debian changelog (string(TIMESTAMP) reads
# SOURCE_DATE_EPOCH from the environment).
set(caller_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${source_date_epoch}")
string(TIMESTAMP WORDLIST_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP WORDLIST_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${caller_source_date_epoch}")
