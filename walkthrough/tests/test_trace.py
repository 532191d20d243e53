#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The traces of the walkthrough's fixtures, checked against what each fixture does, without a
# browser:
#   test_trace.py CASE | --list
#   test_trace.py learner_edit LEARNER-TRACE FIXTURE-TRACE SAID  (CI's, see learner_edit)
# CTest gives each case its environment: WALKTHROUGH_FIXTURES (the fixtures' traces, one
# directory each) and WALKTHROUGH_SETTINGS (what every trace is run with). The lines a case looks
# at are found in the fixture's source by their text, so that a fixture can change without its
# case.
# The cases are in modules by what they test (trace_*.py), each listing its own in CASES, over
# what they share (traces.py).

import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tracing"))
import trace_box  # noqa: E402
import trace_bytes  # noqa: E402
import trace_faults  # noqa: E402
import trace_lists  # noqa: E402
import trace_streams  # noqa: E402
import trace_words  # noqa: E402
from traces import Failure  # noqa: E402

CASES = {case.__name__: case for module in (trace_lists, trace_faults, trace_streams, trace_words,
                                            trace_bytes, trace_box) for case in module.CASES}


def main():
    if sys.argv[1] == "--list":
        print("\n".join(CASES))
        return
    try:
        if sys.argv[1] == "learner_edit":
            trace_words.learner_edit(*sys.argv[2:])
        else:
            CASES[sys.argv[1]]()
    except Failure as failure:
        sys.exit("test_trace.py: %s: %s" % (sys.argv[1], failure))


if __name__ == "__main__":
    main()
