# SPDX-License-Identifier: MIT
# wordlist_common_flags: the compile and link flags of everything built here, the program, its
# test builds and the test helpers.
add_library(wordlist_common_flags INTERFACE)
target_compile_features(wordlist_common_flags INTERFACE cxx_std_17)
target_compile_options(wordlist_common_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wcast-qual -Wformat=2
    -Wimplicit-fallthrough
    $<$<CXX_COMPILER_ID:GNU>:-Wuseless-cast -Wduplicated-cond -Wlogical-op>
    # valgrind 3.19 misreads the DWARF 5 that Clang 14 writes by default.
    $<$<CXX_COMPILER_ID:Clang>:-fdebug-default-version=4>)

# The paths of the source and build directories stay out of what is built (the debug
# information, __FILE__), so that no build depends on where it was made. The coverage report
# needs them to find the source.
if(NOT WORDLIST_COVERAGE)
    target_compile_options(wordlist_common_flags INTERFACE
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()

if(WORDLIST_SANITIZE)
    set(sanitizer_flags
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(wordlist_common_flags INTERFACE ${sanitizer_flags})
    target_link_options(wordlist_common_flags INTERFACE ${sanitizer_flags})
endif()
