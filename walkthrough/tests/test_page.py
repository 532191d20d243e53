#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The walkthrough page in a browser engine, chromium, firefox or webkit (browsers.py):
#   test_page.py CASE ENGINE
# CTest gives each case its environment: WALKTHROUGH_BUILD (the build directory, with
# index.html and trace.json), WALKTHROUGH_FIXTURES (the fixtures' pages), WALKTHROUGH_SETTINGS
# (what a trace is run with, for the page a case traces itself), WALKTHROUGH_EXPECTED
# (the program's whole output), WALKTHROUGH_NODE_MODULES (where npm installed axe-core) and the
# browsers' programs. Each case checks the page against the trace it was made from, which gdb
# wrote.
# The cases are in modules by what they test (page_*.py), each listing its own in CASES with the
# view it runs in, over what they share (pages.py).

import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tracing"))
import browsers  # noqa: E402
import page_bytes  # noqa: E402
import page_changes  # noqa: E402
import page_lists  # noqa: E402
import page_steps  # noqa: E402
import page_teach  # noqa: E402
import page_views  # noqa: E402
import page_words  # noqa: E402
from browsers import Failure  # noqa: E402
from pages import check  # noqa: E402

# Each case, by its name, and the view it runs in (browsers.py).
CASES = {name: case for module in (page_steps, page_lists, page_words, page_views, page_bytes,
                                   page_changes, page_teach) for name, case in module.CASES.items()}


def run(case, browser):
    """The case, then what the browser told all through it: nothing logged at warning or worse,
    no request but for the pages opened, no dialog."""
    case(browser)
    problems = browser.problems()
    check(not problems, "the page logged, asked for or opened %r" % problems)


def main():
    if sys.argv[1] == "--list":
        # Each test's arguments, a line each: a case and an engine to run it in.
        print("\n".join("%s %s" % (case, engine) for case in CASES for engine in browsers.ENGINES))
        return
    (case, view), engine = CASES[sys.argv[1]], sys.argv[2]
    with tempfile.TemporaryDirectory() as profile:
        try:
            browser = browsers.start(engine, profile, view)
            try:
                run(case, browser)
            finally:
                browser.quit()
        except Failure as failure:
            sys.exit("test_page.py: %s in %s: %s" % (sys.argv[1], engine, failure))


if __name__ == "__main__":
    main()
