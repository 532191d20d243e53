# SPDX-License-Identifier: MIT
# wordlist_gzip(FILE) makes FILE.gz at build time, as Debian compresses: at the highest level and
# without the file's name or time in the header, so that the same input gives the same bytes.
find_program(GZIP gzip REQUIRED)
function(wordlist_gzip file)
    add_custom_command(OUTPUT ${file}.gz COMMAND ${GZIP} -9nkf ${file} DEPENDS ${file} VERBATIM)
endfunction()
