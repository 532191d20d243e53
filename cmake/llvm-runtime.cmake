# SPDX-License-Identifier: MIT
# Included by static-link.cmake for the static program linked with libc++. LLVM's run-time
# support (compiler-rt) in place of GCC's libgcc, with an unwinder that does nothing before main,
# added to wordlist_program_flags where the toolchain has them: GCC 14's and later crtbeginT.o
# (Debian 13, testing) register the program's unwind tables at start-up, classifying every frame
# description before main, and compiler-rt's start files register none, as lld's --eh-frame-hdr
# lets the unwinder find the tables when an exception is thrown. Takes static_link_options and
# lld_options (-fuse-ld=lld, or none); sets wordlist_runtime, wordlist_unwinder (libunwind or
# libgcc) and wordlist_compiler_rt, the path of compiler-rt's archive.

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -rtlib=compiler-rt -print-libgcc-file-name
    OUTPUT_VARIABLE wordlist_compiler_rt OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
# compiler-rt's start files call __register_frame_info where an unwinder defines it: LLVM's does
# nothing there, and libgcc's would classify every frame description. libgcc's finds the tables
# itself (dl_iterate_phdr and the .eh_frame_hdr), as in every shared object, so there the start
# files' calls are made calls to a null address, which they skip. It is linked where LLVM's is
# not there: Debian testing's libc++-dev no longer brings it, and its package there is named by
# LLVM's version.
set(unregistered -Wl,--wrap=__register_frame_info,--wrap=__deregister_frame_info
    -Wl,--defsym=__wrap___register_frame_info=0,--defsym=__wrap___deregister_frame_info=0)
foreach(unwinder libunwind libgcc)
    set(llvm_runtime -rtlib=compiler-rt -unwindlib=${unwinder})
    if(unwinder STREQUAL "libgcc")
        list(APPEND llvm_runtime ${unregistered})
    endif()
    set(libcxx_link ${static_link_options} ${lld_options} -stdlib=libc++ ${llvm_runtime})
    set(libgcc_after "")
    wordlist_builds(links_llvm_runtime COMPILE -stdlib=libc++ LINK ${libcxx_link})
    if(NOT links_llvm_runtime)
        # Clang 14's compiler-rt lacks the binary128 arithmetic (__letf2, __multf3, ...) that the
        # C library's printf and strtold use. libgcc supplies those alone: named after
        # compiler-rt's own archive, it gives only what no archive before it defines; only lld,
        # which reads the archives in any order, finds them there for the C library that follows.
        set(libgcc_after ${wordlist_compiler_rt} -lgcc)
        wordlist_builds(links_llvm_runtime COMPILE -stdlib=libc++
            LINK ${libcxx_link} ${libgcc_after} OUTPUT link_output)
    endif()
    if(links_llvm_runtime)
        target_link_options(wordlist_program_flags INTERFACE ${llvm_runtime})
        set(wordlist_unwinder ${unwinder})
        if(libgcc_after)
            target_link_libraries(wordlist_program_flags INTERFACE ${wordlist_compiler_rt} gcc)
            set(wordlist_runtime compiler-rt+libgcc)
        else()
            set(wordlist_runtime compiler-rt)
        endif()
        return()
    endif()
endforeach()

# The warning names what is missing, or else the linker's own first complaint.
string(REGEX MATCH "[^\n]*(error|undefined)[^\n]*" complaint "${link_output}")
string(STRIP "${complaint}" complaint)
if(NOT EXISTS ${wordlist_compiler_rt})
    set(cause "compiler-rt's archive, ${wordlist_compiler_rt}, is not there (Debian: "
              "libclang-rt-dev)")
elseif(NOT lld_options)
    set(cause "it is linked without lld (Debian: lld), which alone reads libgcc after "
              "compiler-rt in time for the C library that follows, and the linker says: "
              "${complaint}")
else()
    set(cause "compiler-rt and lld are both there, and lld says: ${complaint}")
endif()
string(JOIN "" cause ${cause})
message(WARNING "The static program cannot be linked with LLVM's compiler-rt here: ${cause}. It "
                "is linked with libgcc, whose start-up registers the unwind tables.")
