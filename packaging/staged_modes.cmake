# SPDX-License-Identifier: MIT
# Run by cpack once it has staged the files to package: every directory of the staged tree is
# rwxr-xr-x, whatever the builder's umask. CPack creates them with the mode the umask leaves;
# the installed files have modes of their own.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
        file(CHMOD "${entry}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
            GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
