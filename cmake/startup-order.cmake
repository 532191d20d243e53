# SPDX-License-Identifier: MIT
# Included after the wordlist target for the static program linked by lld, where
# WORDLIST_STARTUP_RULES names rules. Links it in the order of those rules expanded against the
# same program linked first without an order (wordlist_unordered, whose link map names every
# symbol and the file it comes from), so that the order holds the names of the C and C++
# libraries this toolchain links, whatever their release. Each step reads only its inputs, so the order, like the program, is the same on every
# build of the same sources with the same toolchain.

# The same sources, built and linked as wordlist is but for the order, and never installed.
add_executable(wordlist_unordered EXCLUDE_FROM_ALL $<TARGET_PROPERTY:wordlist,SOURCES>)
target_link_libraries(wordlist_unordered PRIVATE wordlist_common_flags wordlist_program_flags)
set(unordered_map ${PROJECT_BINARY_DIR}/wordlist_unordered.map)
# The map spells C++ names as the order must, not demangled.
target_link_options(wordlist_unordered PRIVATE -Wl,-Map=${unordered_map} -Wl,--no-demangle)
set_property(TARGET wordlist_unordered APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${unordered_map})

set(order_names ${PROJECT_BINARY_DIR}/startup-order.names)
set(expand ${PROJECT_SOURCE_DIR}/cmake/startup-order-names.cmake)
add_custom_command(OUTPUT ${order_names}
    COMMAND ${CMAKE_COMMAND} -DRULES=${WORDLIST_STARTUP_RULES} -DMAP=${unordered_map}
        -DNAMES=${order_names} -P ${expand}
    DEPENDS wordlist_unordered ${WORDLIST_STARTUP_RULES} ${expand}
    COMMENT "Expanding the start-up order's rules against the program linked without one"
    VERBATIM)
add_custom_target(startup_order_names DEPENDS ${order_names})
add_dependencies(wordlist startup_order_names)
target_link_options(wordlist PRIVATE -Wl,--symbol-ordering-file=${order_names})
set_property(TARGET wordlist APPEND PROPERTY LINK_DEPENDS ${order_names})
