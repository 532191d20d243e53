# SPDX-License-Identifier: MIT
# cmake -DORDER=FILE -DNAMES=FILE -P order-names.cmake: writes to NAMES the symbol names of the
# start-up order ORDER (cmake/startup-order/), one a line, without its comment lines (#) and
# blank lines: lld's manual promises to read the file as names only (lld 14 and 19 skip a line
# that starts with #, which no release documents). The file is handled as one string, not a
# list of lines, as a list would split a comment at each semicolon.
file(READ "${ORDER}" text)
string(REGEX REPLACE "\n[ \t]*#[^\n]*" "" names "\n${text}")
string(REGEX REPLACE "\n([ \t]*\n)+" "\n" names "${names}\n")
string(REGEX REPLACE "^\n" "" names "${names}")
file(WRITE "${NAMES}" "${names}")
