# SPDX-License-Identifier: MIT
# With WORDLIST_DEBIAN, the program (wordlist_program) is built as Debian builds every package:
# with the flags that dpkg-buildflags gives for the target with all hardening on, as a
# position-independent executable. Sets debian_architecture, Debian's name for the target's
# architecture.
if(NOT WORDLIST_DEBIAN)
    return()
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(debian_architecture amd64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(debian_architecture arm64)
else()
    message(FATAL_ERROR "WORDLIST_DEBIAN: no Debian architecture is known here for the "
                        "processor ${CMAKE_SYSTEM_PROCESSOR}.")
endif()

# Without dpkg-buildflags: the flags that Debian 12's gives.
set(debian_CPPFLAGS -Wdate-time -D_FORTIFY_SOURCE=2)
set(debian_CXXFLAGS -g -O2 -fstack-protector-strong -Wformat -Werror=format-security)
set(debian_LDFLAGS -Wl,-z,relro -Wl,-z,now)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
    foreach(flags CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    DEB_HOST_ARCH=${debian_architecture} ${DPKG_BUILDFLAGS} --get ${flags}
            OUTPUT_VARIABLE value
            OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(debian_${flags} UNIX_COMMAND "${value}")
    endforeach()
endif()

# The source and build directories never reach the program, whatever their names: dpkg-buildflags
# maps only a path of the characters [-+:.0-9a-zA-Z~/_], and only the directory it runs in.
file(REAL_PATH ${PROJECT_SOURCE_DIR} source_dir)
file(REAL_PATH ${PROJECT_BINARY_DIR} binary_dir)
list(FILTER debian_CXXFLAGS EXCLUDE REGEX "^-ffile-prefix-map=")
list(APPEND debian_CXXFLAGS -ffile-prefix-map=${source_dir}=.)
cmake_path(IS_PREFIX source_dir ${binary_dir} binary_dir_in_source)
if(NOT binary_dir_in_source)
    list(APPEND debian_CXXFLAGS -ffile-prefix-map=${binary_dir}=build)
endif()
target_compile_options(wordlist_program INTERFACE ${debian_CPPFLAGS} ${debian_CXXFLAGS})
target_link_options(wordlist_program INTERFACE ${debian_LDFLAGS})

# Said outright rather than left to the compiler's default (Debian's GCC makes a PIE anyway; not
# every compiler does).
include(CheckPIESupported)
check_pie_supported()
set_property(TARGET wordlist_program PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
