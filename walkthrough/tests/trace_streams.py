# SPDX-License-Identifier: MIT
# The cases of the program's standard streams: the input read, the output cut, the run cut.

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from traces import RUN_TRACE, SOURCE, Trace, WALKTHROUGH, built, check, ends_well


def input_steps(trace):
    """The steps at which the program took more of its input, and how much it had by then."""
    return [(i, step["input_read"]) for i, step in enumerate(trace.steps) if "input_read" in step]


def read_input(trace=None):
    """The words read from standard input, the list built from them; each word taken at the step
    after the line that read it, and the end of the input met at the last read."""
    trace = trace or Trace("input")
    text = (WALKTHROUGH / "fixtures" / "input.input").read_text(encoding="utf-8")
    check(trace.data["input"] == {"text": text, "size": len(text), "file": "input.input"},
          "the input is %r" % trace.data["input"])
    words = text.split()
    ends_well(trace, words)
    built(trace, words)
    line = trace.line("std::cin >> word")
    taken = input_steps(trace)
    ends = [text.index(word) + len(word) for word in words] + [len(text)]
    check([read for _, read in taken] == ends, "the input read by step is %r, not %r"
          % (taken, ends))
    check(all(trace.steps[i - 1]["frames"][0]["line"] == line for i, _ in taken),
          "the input is taken at steps %r, not after line %d" % (taken, line))
    ended = [i for i, step in enumerate(trace.steps) if step.get("input_end")]
    check(ended == [taken[-1][0]], "the end of the input is met at steps %r" % ended)


def no_input():
    """Without input the program's standard input is empty, which the trace says where the
    program tried to read it; an input that is not there, or not a regular file, stops the
    command, saying so."""
    fixtures = Path(os.environ["WALKTHROUGH_FIXTURES"])
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run(
            [sys.executable, str(RUN_TRACE), os.environ["WALKTHROUGH_SETTINGS"],
             str(fixtures / "input" / "wordlist"), str(SOURCE), directory, "--input="],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
        print(run.stdout + run.stderr, end="")
        check(run.returncode == 0, "the trace failed")
        trace = Trace("input", Path(directory))
        check(trace.data["input"] == {"text": "", "size": 0}, "the input is %r"
              % trace.data["input"])
        check(trace.end["how"] == "exit" and trace.end["status"] == 0 and not trace.output()
              and not trace.errors(), "the run ended %r" % trace.end)
        check(not input_steps(trace), "input was read: %r" % input_steps(trace))
        ended = [i for i, step in enumerate(trace.steps) if step.get("input_end")]
        line = trace.line("std::cin >> word")
        check(len(ended) == 1 and trace.steps[ended[0] - 1]["frames"][0]["line"] == line,
              "the end of the input is met at steps %r, not after line %d" % (ended, line))
        missing = Path(directory) / "no-such-input"
        pipe = Path(directory) / "pipe"
        os.mkfifo(pipe)
        for given, said in ((missing, "cannot be read"), (pipe, "is not a regular file")):
            run = subprocess.run(
                [sys.executable, str(RUN_TRACE), os.environ["WALKTHROUGH_SETTINGS"],
                 str(fixtures / "input" / "wordlist"), str(SOURCE), directory,
                 "--input", str(given)],
                capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False,
                timeout=60)  # a pipe opened for reading would wait for a writer
            print(run.stdout + run.stderr, end="")
            check(run.returncode == 1 and run.stderr.startswith("walkthrough: the standard input "
                                                                 "%s %s" % (given, said)),
                  "with the input %s the command said %r" % (given.name, run.stderr))


def endless_loop():
    trace = Trace("endless")
    limit = json.loads(Path(os.environ["WALKTHROUGH_SETTINGS"]).read_text())["steps"]
    check(trace.end["how"] == "steps" and len(trace.steps) == limit,
          "%d steps, ending %r" % (len(trace.steps), trace.end))
    check("cut" in trace.end["said"] and str(limit) in trace.end["said"],
          "the end says %r" % trace.end["said"])
    lines = trace.output().splitlines()
    check(len(lines) > 10 and set(lines) == {"one", "two"}, "the output is %r" % lines[:10])


def time_limit():
    """A run cut by the time limit still gets its page, which says so. The limit is long enough
    for the run to reach main on a loaded machine, and far too short for its steps."""
    fixtures = Path(os.environ["WALKTHROUGH_FIXTURES"])
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run(
            [sys.executable, str(RUN_TRACE), os.environ["WALKTHROUGH_SETTINGS"],
             str(fixtures / "endless" / "wordlist"), str(SOURCE), directory,
             "--steps", "1000000", "--seconds", "20"],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
        print(run.stdout + run.stderr, end="")
        check(run.returncode == 0, "the trace failed; gdb's output ended:\n" +
              "".join((Path(directory) / "gdb.log").read_text().splitlines(True)[-30:]))
        trace = Trace("endless", Path(directory))
        check(trace.end["how"] == "time" and "20 seconds" in trace.end["said"],
              "the run ended %r" % trace.end)
        check(trace.steps and (Path(directory) / "index.html").exists(), "no page")
        check("cut after 20 seconds" in run.stdout and "index.html" in run.stdout,
              "the command did not say so")


def runaway_output():
    trace = Trace("runaway")
    written = 40 * ((1 << 20) + 1)
    kept = trace.output()
    check(len(kept.encode()) == trace.end["stdout_kept"] == 64 * 1024,
          "%d bytes kept" % len(kept))
    check(trace.end["stdout_kept"] + trace.end["stdout_dropped"] == written,
          "%r bytes counted, not %d" % (trace.end, written))
    said = "the page keeps the first 65536 bytes of standard output; %d more were written" % (
        written - 64 * 1024)
    check(trace.end.get("stdout_kept_said") == said and "stderr_kept_said" not in trace.end,
          "the end says %r" % trace.end)
    check(trace.output(stream="stderr") == "done\n", "standard error is %r"
          % trace.output(stream="stderr"))
    size = (Path(os.environ["WALKTHROUGH_FIXTURES"]) / "runaway" / "index.html").stat().st_size
    check(size < 200 * 1024, "the page is %d bytes" % size)


# The cases, as test_trace.py lists them.
CASES = [
    read_input, no_input, endless_loop, time_limit, runaway_output]
