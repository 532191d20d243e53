# SPDX-License-Identifier: MIT
# The names of the packages and of their files, read from where they are defined: CMake, cpack's
# configuration and debian/changelog.

# read_package_names: the names of the packages and of the version, read from a configured build
# as CMake has them from project() and cpack, and from debian/changelog, once a run: the stages
# that run at once share what it read first.
read_package_names() {
    if [[ -n ${version:-} ]]; then return 0; fi
    [[ -f build/package/CMakeCache.txt ]] || cmake --preset package > /dev/null
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
    # The source package's name, and the directory it unpacks into, as cmake/packaging.cmake
    # makes it.
    source_name=$(sed -n 's/^CMAKE_PROJECT_NAME:STATIC=//p' build/package/CMakeCache.txt)-$version
    tarball_name=$(tarball_name_of build/package)
    tarball=build/package/$tarball_name.tar.gz
    source_package=build/package-source/$source_name.tar.gz
    read_debian_names
    local packages=build/debian/${debian_name}_${debian_version}
    dsc=$packages.dsc
    changes=${packages}_$(dpkg --print-architecture).changes
    deb=${packages}_$(dpkg --print-architecture).deb
}

# read_debian_names: the Debian source package's name and version, as debian/changelog has them,
# which needs no configured build.
read_debian_names() {
    debian_name=$(dpkg-parsechangelog --show-field Source)
    debian_version=$(dpkg-parsechangelog --show-field Version)
}

# tarball_name_of BUILD: the name, less .tar.gz, of the .tar.gz that the configured package build
# BUILD makes, as cmake/packaging.cmake gives it to cpack.
tarball_name_of() {
    local name
    name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$1/CPackConfig.cmake")
    [[ -n $name ]] || { say "$1/CPackConfig.cmake names no package file"; return 1; }
    echo "$name"
}
