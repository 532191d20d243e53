# SPDX-License-Identifier: MIT
# Writes PACKAGE.sha256 beside PACKAGE, in the form `sha256sum -c PACKAGE.sha256` checks, from
# within the directory that holds both. Run by cpack once it has made the packages (with
# CPACK_PACKAGE_FILES, the packages, and CPACK_PACKAGE_DIRECTORY, where it puts them), and as a
# script with PACKAGE for the source package.
if(DEFINED PACKAGE)
    get_filename_component(CPACK_PACKAGE_DIRECTORY "${PACKAGE}" DIRECTORY)
    set(CPACK_PACKAGE_FILES "${PACKAGE}")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(SHA256 "${package}" sha256)
    get_filename_component(name "${package}" NAME)
    file(WRITE "${CPACK_PACKAGE_DIRECTORY}/${name}.sha256" "${sha256}  ${name}\n")
endforeach()
