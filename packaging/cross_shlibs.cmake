# SPDX-License-Identifier: MIT
# Run by cpack once it has staged the files to package: for a cross-built .deb, puts the shlibs
# that configure gathered (CPACK_WORDLIST_SHLIBS_LOCAL) where dpkg-shlibdeps reads them first,
# debian/shlibs.local in the staged tree. CPack removes that directory once dpkg-shlibdeps has
# run, so it is not in the package.
if(CPACK_WORDLIST_SHLIBS_LOCAL)
    file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/debian")
    file(COPY_FILE "${CPACK_WORDLIST_SHLIBS_LOCAL}"
        "${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local")
endif()
