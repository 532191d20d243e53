# SPDX-License-Identifier: MIT
# cmake -DORDER=FILE -DNAMES=FILE -P order-names.cmake: writes to NAMES the symbol names of the
# start-up order ORDER (cmake/startup-order/), one a line, without its comment lines (#) and
# blank lines, which lld would read as names it cannot find.
file(STRINGS "${ORDER}" lines)
list(FILTER lines EXCLUDE REGEX "^[ \t]*(#|$)")
list(JOIN lines "\n" names)
file(WRITE "${NAMES}" "${names}\n")
