#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The trace fails, and says why and how to mend it, where it cannot show a whole run:
#   test_trace.py crash|step_limit CMAKE GDB TRACER RUN-TRACE CRASH-PROGRAM PROGRAM SOURCE-DIR
#                 FIXTURES
# crash: the crash fixture, which writes through a null pointer; step_limit: the program itself,
# with too few steps allowed to end.

import subprocess
import sys
import tempfile
from pathlib import Path

CASES = {
    # case: (the program, its source, the steps allowed, what the failure must say)
    "crash": ("crash", "crash", "1000", ["stopped by SIGSEGV", "main.cpp", "mend the program"]),
    "step_limit": ("program", "source", "10", ["did not end within 10 steps",
                                               "-DWORDLIST_WALKTHROUGH_STEPS="]),
}


def main():
    case, cmake, gdb, tracer, run_trace, crash, program, source_dir, fixtures = sys.argv[1:]
    which, source, steps, said = CASES[case]
    programs = {"crash": crash, "program": program}
    sources = {"crash": str(Path(fixtures) / "crash"), "source": source_dir}
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run(
            [cmake, "-DGDB=" + gdb, "-DTRACER=" + tracer, "-DPROGRAM=" + programs[which],
             "-DSOURCE_DIR=" + sources[source], "-DDIRECTORY=" + directory, "-DSTEPS=" + steps,
             "-P", run_trace],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
        print(run.stderr, end="")
        if run.returncode == 0:
            sys.exit("test_trace.py: the trace succeeded")
        missing = [words for words in said if words not in run.stderr]
        if missing:
            sys.exit("test_trace.py: the failure does not say: " + "; ".join(missing))
        if (Path(directory) / "trace.json").exists():
            sys.exit("test_trace.py: the failed trace left a trace.json")


if __name__ == "__main__":
    main()
