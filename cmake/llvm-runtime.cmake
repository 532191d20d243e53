# SPDX-License-Identifier: MIT
# Included by static-link.cmake for the static program linked with libc++. LLVM's run-time
# support (compiler-rt) and unwinder (libunwind) in place of GCC's libgcc, added to
# wordlist_program_flags where the toolchain has them: GCC 14's crtbeginT.o (Debian 13)
# registers the program's unwind tables at start-up, classifying every frame description before
# main, and LLVM's start files and unwinder register none, as lld's --eh-frame-hdr lets them find
# the tables when an exception is thrown. Takes static_link_options and lld_options (-fuse-ld=lld,
# or none); sets wordlist_runtime and wordlist_compiler_rt, the path of compiler-rt's archive.

set(llvm_runtime -rtlib=compiler-rt -unwindlib=libunwind)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${llvm_runtime} -print-libgcc-file-name
    OUTPUT_VARIABLE wordlist_compiler_rt OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
set(libcxx_link ${static_link_options} ${lld_options} -stdlib=libc++ ${llvm_runtime})
wordlist_builds(links_llvm_runtime COMPILE -stdlib=libc++ LINK ${libcxx_link})
if(NOT links_llvm_runtime)
    # Clang 14's compiler-rt lacks the binary128 arithmetic (__letf2, __multf3, ...) that the C
    # library's printf and strtold use. libgcc supplies those alone: named after compiler-rt's
    # own archive, it gives only what no archive before it defines; only lld, which reads the
    # archives in any order, finds them there for the C library that follows.
    set(libgcc_after ${wordlist_compiler_rt} -lgcc)
    wordlist_builds(links_llvm_runtime COMPILE -stdlib=libc++ LINK ${libcxx_link} ${libgcc_after}
        OUTPUT link_output)
endif()

if(links_llvm_runtime)
    target_link_options(wordlist_program_flags INTERFACE ${llvm_runtime})
    if(libgcc_after)
        target_link_libraries(wordlist_program_flags INTERFACE ${wordlist_compiler_rt} gcc)
        set(wordlist_runtime compiler-rt+libgcc)
    else()
        set(wordlist_runtime compiler-rt)
    endif()
    return()
endif()

# The warning names what is missing, or else the linker's own first complaint.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${llvm_runtime} -print-file-name=libunwind.a
    OUTPUT_VARIABLE libunwind OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "[^\n]*(error|undefined)[^\n]*" complaint "${link_output}")
string(STRIP "${complaint}" complaint)
if(NOT EXISTS ${wordlist_compiler_rt})
    set(cause "compiler-rt's archive, ${wordlist_compiler_rt}, is not there (Debian: "
              "libclang-rt-dev)")
elseif(NOT IS_ABSOLUTE ${libunwind})
    set(cause "${CMAKE_CXX_COMPILER} finds no libunwind.a (Debian: libc++-dev, which brings "
              "libunwind)")
elseif(NOT lld_options)
    set(cause "it is linked without lld (Debian: lld), which alone reads libgcc after "
              "compiler-rt in time for the C library that follows, and the linker says: "
              "${complaint}")
else()
    set(cause "compiler-rt, libunwind and lld are all there, and lld says: ${complaint}")
endif()
string(JOIN "" cause ${cause})
message(WARNING "The static program cannot be linked with LLVM's compiler-rt and libunwind here: "
                "${cause}. It is linked with libgcc, whose start-up registers the unwind tables.")
