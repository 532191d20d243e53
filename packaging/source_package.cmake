# SPDX-License-Identifier: MIT
# Makes the source package OUTPUT: the files of the commit checked out in SOURCE_DIR, under the
# directory PREFIX, as git archive packs them (with cmake/commit-time filled in). Its modes
# are 0644 and 0755, and its times the commit's, whoever builds it.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/git-work-tree.cmake)
wordlist_git_work_tree("${GIT}" "${SOURCE_DIR}" own_work_tree)
if(NOT own_work_tree)
    message(FATAL_ERROR "The source package is made from a git clone of wordlist, and "
                        "${SOURCE_DIR} is not one.")
endif()
set(git "${GIT}" -c safe.directory=${SOURCE_DIR} -C "${SOURCE_DIR}")
execute_process(COMMAND ${git} status --porcelain --untracked-files=no OUTPUT_VARIABLE changes
    COMMAND_ERROR_IS_FATAL ANY)
if(NOT changes STREQUAL "")
    message(WARNING "Changes not committed are not in the source package:\n${changes}")
endif()
execute_process(
    COMMAND ${git} -c tar.umask=0022 archive --format=tar.gz "--prefix=${PREFIX}"
            "--output=${OUTPUT}" HEAD
    COMMAND_ERROR_IS_FATAL ANY)
