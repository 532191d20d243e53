# SPDX-License-Identifier: MIT
# Makes de_DE.UTF-8 in DIRECTORY with the build machine's localedef, for the tests that run the
# program in another locale (LOCPATH names DIRECTORY), in the byte order of the C library that
# loads it, BYTE_ORDER (BIG_ENDIAN or LITTLE_ENDIAN): in a cross build that is not the build
# machine's own. localedef gets an empty environment, so that no I18NPATH of the caller's steers
# it, and exits 1 where it made the locale but warned on the way.
find_program(LOCALEDEF localedef PATHS /usr/bin /bin NO_DEFAULT_PATH)
if(NOT LOCALEDEF)
    message(FATAL_ERROR "localedef is not installed (Debian: install locales)")
endif()
if(BYTE_ORDER STREQUAL "BIG_ENDIAN")
    set(byte_order --big-endian)
else()
    set(byte_order --little-endian)
endif()
file(REMOVE_RECURSE ${DIRECTORY})
file(MAKE_DIRECTORY ${DIRECTORY})
execute_process(
    COMMAND env -i ${LOCALEDEF} --quiet ${byte_order} -i de_DE -f UTF-8 ${DIRECTORY}/de_DE.UTF-8
    RESULT_VARIABLE status)
if(NOT status MATCHES "^[01]$")
    message(FATAL_ERROR "localedef could not make de_DE.UTF-8 (${status}; Debian: install locales)")
endif()
