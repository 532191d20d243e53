# SPDX-License-Identifier: MIT
# Traces a program under gdb, a line at a time through the project's own source, into the JSON
# that the walkthrough page shows (its format is in docs/walkthrough.md). The program runs under
# valgrind's memcheck, which gdb steps through memcheck's gdbserver, so that at every step the
# tracer can ask memcheck which bytes were ever set, which blocks are allocated or freed, and what
# the program did wrong; or, built for another architecture, under qemu-user, which gdb-multiarch
# steps through qemu's gdb stub, with nothing to ask (qemu.py). Loaded with
# `gdb -batch -nx -x trace.py`, it adds the command
#   walkthrough-trace TOOL PROGRAM SOURCE-DIR TRACE-FILE STEP-LIMIT SECONDS INPUT RUN-DIR
# TOOL is what runs the program, as JSON: {"memcheck": VALGRIND} or {"qemu": QEMU, "sysroot":
# DIR, "architecture": ARCH}, DIR holding the C library and loader of ARCH, Debian's name of the
# program's architecture. INPUT is the file the program reads as its standard input, or empty for
# none. RUN-DIR is the directory run-trace.py made for the run, which it shares with the run's box.
# Nothing of the program is known in advance: the objects it draws are those reachable from the
# frames' pointers to class objects, and their members are read as their types say.
# The tracer's rooms, each a module beside this file: tracer.py (the run and its record),
# stepping.py (the steps, the frames, the threads), values.py and objects.py (the values, and the
# objects they reach), running.py, memcheck.py, qemu.py and streams.py (the program's process
# under its tool, and its streams) and sentences.py (the words); model.py is the trace as its
# readers see it.

import json
import os
import sys

import gdb

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sentences import TraceError  # noqa: E402  (beside this file, which gdb loads by its path)
from tracer import Tracer  # noqa: E402


class TraceCommand(gdb.Command):
    """walkthrough-trace TOOL PROGRAM SOURCE-DIR TRACE-FILE STEP-LIMIT SECONDS INPUT RUN-DIR"""

    def __init__(self):
        super().__init__("walkthrough-trace", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        tool, program, source_dir, trace_file, limit, seconds, input_path, run_dir = \
            gdb.string_to_argv(argument)
        try:
            tracer = Tracer(json.loads(tool), program, source_dir, int(limit), float(seconds),
                            input_path)
            trace = tracer.run(run_dir)
        except TraceError as error:
            raise gdb.GdbError("walkthrough: " + str(error)) from None
        with open(trace_file, "w", encoding="utf-8") as out:
            json.dump(trace, out, separators=(",", ":"), ensure_ascii=False)
            out.write("\n")


TraceCommand()

