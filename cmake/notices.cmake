# SPDX-License-Identifier: MIT
# The notices a statically linked wordlist must carry. The program contains the GNU C library
# (LGPL 2.1 or later), a C++ library, GCC's libstdc++ (GPL 3 with the GCC Runtime Library
# Exception) or LLVM's libc++ (Apache 2.0 with LLVM's exceptions; Debian's holds libc++abi too),
# and run-time support with an unwinder: GCC's libgcc (under libstdc++'s terms) or LLVM's
# compiler-rt (under libc++'s), with libgcc's binary128 arithmetic where compiler-rt lacks it,
# and LLVM's libunwind or libgcc's unwinder. Beside the program go a NOTICE naming the library
# versions linked in and where their source is, the licence texts, and each library package's
# copyright file, all taken from the build machine: /usr/share/common-licenses and
# /usr/share/doc/PACKAGE/copyright on Debian. Included for the static program, by
# packaging.cmake; takes wordlist_cxx_library, wordlist_runtime and wordlist_unwinder
# (static-link.cmake), and wordlist_compiler_rt (llvm-runtime.cmake).

# Sets VARIABLE to the Debian package that holds FILE (a symbolic link is followed to the file).
function(wordlist_owning_package file variable)
    file(REAL_PATH "${file}" path)
    execute_process(COMMAND ${DPKG_QUERY} --search "${path}" OUTPUT_VARIABLE owner
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE ":.*" "" package "${owner}")
    set(${variable} ${package} PARENT_SCOPE)
endfunction()

set(notices_dir ${PROJECT_BINARY_DIR}/notices)
file(REMOVE_RECURSE ${notices_dir})
file(MAKE_DIRECTORY ${notices_dir}/third-party)
find_program(DPKG_QUERY dpkg-query)
if(NOT DPKG_QUERY OR NOT EXISTS /usr/share/common-licenses)
    message(WARNING "Not a Debian system: the notices for the C and C++ libraries linked into "
                    "the static program are not made, and it must not be given to others "
                    "without them.")
    return()
endif()

# Adds to `libraries` the entry of NOTICE for the library the compiler links as ARCHIVE (a name
# the compiler looks up, or a path): the Debian package it comes from, that package's source
# package and version, its licence (LICENCE, a file of /usr/share/common-licenses, and TERMS,
# what the licence is) and its copyright file.
set(libraries "")
set(sources "")
function(wordlist_library archive name licence terms)
    if(IS_ABSOLUTE "${archive}")
        set(path "${archive}")
        get_filename_component(archive "${archive}" NAME)
    else()
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endif()
    wordlist_owning_package("${path}" package)
    execute_process(COMMAND ${DPKG_QUERY} --show
            "--showformat=\${source:Package} \${source:Version} \${Version}" ${package}
        OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE " " ";" source "${source}")
    list(GET source 0 source_package)
    list(GET source 1 source_version)
    list(GET source 2 package_version)
    file(COPY_FILE /usr/share/doc/${package}/copyright
        ${notices_dir}/third-party/${source_package}.copyright)
    file(COPY_FILE /usr/share/common-licenses/${licence} ${notices_dir}/third-party/${licence})
    string(APPEND libraries "\n- ${name} (${archive})\n"
        "  Debian source package: ${source_package}, version ${source_version}"
        "\n  (binary package ${package}, version ${package_version})\n"
        "  Licence: ${terms}, third-party/${licence}\n"
        "  Copyright: third-party/${source_package}.copyright\n")
    set(libraries "${libraries}" PARENT_SCOPE)
    list(APPEND sources ${source_package}=${source_version})
    list(REMOVE_DUPLICATES sources)
    set(sources "${sources}" PARENT_SCOPE)
endfunction()

wordlist_library(libc.a "The GNU C library" LGPL-2.1
    "the GNU Lesser General Public License, version 2.1 or later")
set(gcc_terms "the GNU General Public License, version 3, with the GCC Runtime Library\n"
    "           Exception, version 3.1 (whose text is in the copyright file)")
string(JOIN "" gcc_terms ${gcc_terms})
set(llvm_terms "the Apache License 2.0 with LLVM Exceptions\n"
    "           (whose text is in the copyright file)")
string(JOIN "" llvm_terms ${llvm_terms})
if(wordlist_cxx_library STREQUAL "libc++")
    wordlist_library(libc++.a "LLVM's C++ library, libc++ with libc++abi" Apache-2.0
        "${llvm_terms}")
else()
    wordlist_library(libstdc++.a "GCC's C++ library, libstdc++" GPL-3 "${gcc_terms}")
endif()
if(wordlist_runtime MATCHES "^compiler-rt")
    wordlist_library(${wordlist_compiler_rt} "LLVM's run-time support, compiler-rt's builtins"
        Apache-2.0 "${llvm_terms}")
    if(wordlist_unwinder STREQUAL "libunwind")
        wordlist_library(libunwind.a "LLVM's unwinder, libunwind" Apache-2.0 "${llvm_terms}")
    else()
        wordlist_library(libgcc_eh.a "GCC's unwinder, libgcc's libgcc_eh" GPL-3 "${gcc_terms}")
    endif()
endif()
if(wordlist_runtime STREQUAL "compiler-rt+libgcc")
    wordlist_library(libgcc.a "GCC's run-time support, libgcc (its binary128 arithmetic only)"
        GPL-3 "${gcc_terms}")
elseif(wordlist_runtime STREQUAL "libgcc")
    wordlist_library(libgcc_eh.a "GCC's run-time support, libgcc" GPL-3 "${gcc_terms}")
endif()
list(TRANSFORM sources PREPEND "    apt-get source ")
list(JOIN sources "\n" apt_get_source)
configure_file(${PROJECT_SOURCE_DIR}/packaging/NOTICE.in ${notices_dir}/NOTICE @ONLY)

install(FILES ${notices_dir}/NOTICE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${notices_dir}/third-party DESTINATION ${CMAKE_INSTALL_DOCDIR})
