# SPDX-License-Identifier: MIT
# The time of the source, the time of the commit it comes from, so that building the same commit
# again gives the same bytes. Sets source_date_epoch (seconds since 1970, or empty where no time
# is known) and WORDLIST_DATE for the manual page. In order: SOURCE_DATE_EPOCH in the
# environment; commit-time beside this file, which git archive fills in (see .gitattributes); git,
# in a work tree of the project's own.

# An empty SOURCE_DATE_EPOCH is unset; anything else but a non-negative integer is an error.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]*$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", which is not a "
                        "number of seconds since 1970; set it to one, or unset it.")
endif()

file(REAL_PATH ${PROJECT_SOURCE_DIR} source_dir)
set(source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/commit-time archived_commit_time LIMIT_COUNT 1)
if(source_date_epoch STREQUAL "" AND archived_commit_time MATCHES "^[0-9]+$")
    set(source_date_epoch ${archived_commit_time})
endif()
find_package(Git QUIET)
include(git-work-tree)
# Only the project's own repository: a copy unpacked inside another repository must not take
# that repository's time.
wordlist_git_work_tree("${GIT_EXECUTABLE}" ${source_dir} own_work_tree)
if(source_date_epoch STREQUAL "" AND own_work_tree)
    execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=${source_dir} -C ${source_dir}
            log -1 --format=%ct
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit_time MATCHES "^[0-9]+$")
        set(source_date_epoch ${commit_time})
    endif()
endif()
if(source_date_epoch STREQUAL "")
    message(WARNING "Neither SOURCE_DATE_EPOCH, nor git, nor cmake/commit-time gives the time of "
                    "this source, so the packages will carry the time they are made; set "
                    "SOURCE_DATE_EPOCH to make them reproducible.")
endif()

# string(TIMESTAMP) reads SOURCE_DATE_EPOCH from the environment.
set(caller_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${source_date_epoch}")
string(TIMESTAMP WORDLIST_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${caller_source_date_epoch}")
