# SPDX-License-Identifier: MIT
# wordlist_git_work_tree(GIT DIRECTORY RESULT) sets RESULT to whether DIRECTORY is the top of a
# git work tree of its own: a copy unpacked inside another repository is not. A work tree that
# belongs to another account (a packager's unpacked tree, say) counts too: the build already runs
# its CMakeLists.txt, so it trusts it no less than git would be asked to. For configure and for
# the scripts the build runs alike.
function(wordlist_git_work_tree git directory result)
    set(${result} FALSE PARENT_SCOPE)
    if(git)
        execute_process(COMMAND "${git}" -c safe.directory=${directory} -C "${directory}"
                rev-parse --show-toplevel
            RESULT_VARIABLE status OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
        if(status EQUAL 0 AND top STREQUAL directory)
            set(${result} TRUE PARENT_SCOPE)
        endif()
    endif()
endfunction()
