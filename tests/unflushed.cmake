# SPDX-License-Identifier: MIT
# Writes OUTPUT, the program's SOURCE with each std::endl replaced by '\n', as a learner might
# edit it: nothing is then flushed until the program ends. The copy keeps the source's line
# numbers under its name (#line), so that diagnostics and coverage name the source's own lines.
file(READ ${SOURCE} program)
string(REPLACE "std::endl" "'\\n'" unflushed "${program}")
file(WRITE ${OUTPUT} "#line 1 \"${SOURCE}\"\n${unflushed}")
