# SPDX-License-Identifier: MIT
# The cases of the box and its limits: memory, file size, processes, signals, the checkout.

import json
import os
import tempfile
import time
from pathlib import Path

from traces import Trace, check, nothing_left, run_trace, settings


def memory_limit():
    """Memory without end: cut at the memory limit, which the end names with its value."""
    trace = Trace("hog")
    words = "%d MiB of address space each (WORDLIST_WALKTHROUGH_MEMORY)" % settings()["memory"]
    check(trace.end["how"] in ("valgrind", "signal") and words in trace.end["said"],
          "the run ended %r" % trace.end)
    check(trace.output() == "one\n", "the output is %r" % trace.output())
    # With less, the end names that limit: whether an allocation fails before memcheck runs out
    # (valgrind 3.19), and the program writes through the null pointer it got, or memcheck runs
    # out first (valgrind 3.24).
    with tempfile.TemporaryDirectory() as directory:
        status, output = run_trace("hog", directory, "--memory", "256")
        check(status == 0, "the trace failed")
        trace = Trace("hog", Path(directory))
        check(trace.end["how"] in ("valgrind", "signal") and "256 MiB of address space each "
              "(WORDLIST_WALKTHROUGH_MEMORY)" in trace.end["said"], "the run ended %r" % trace.end)
        nothing_left(directory)


def file_size_limit():
    """A file without end: the program stopped by SIGXFSZ at the limit, named with its value."""
    trace = Trace("disk")
    line = trace.line("std::fwrite(")
    check(trace.end["how"] == "signal" and trace.end["signal"] == "SIGXFSZ",
          "the run ended %r" % trace.end)
    words = "%d MiB of files (WORDLIST_WALKTHROUGH_FILE_SIZE)" % settings()["file_size"]
    check(words in trace.end["said"] and "line %d" % line in trace.end["said"],
          "the end says %r" % trace.end["said"])


def process_limit():
    """Processes without end, under the process limit: the program's own run ends, saying the
    limit was reached; run again, it leaves no process and no directory behind."""
    trace = Trace("forks")
    check(trace.end["how"] == "exit" and trace.end["status"] == 0, "the run ended %r" % trace.end)
    check(trace.output() == "one\ntwo\nthree\n", "the output is %r" % trace.output())
    limit = settings()["processes"]
    check("%d processes and threads at once, the limit of %d processes and threads "
          "(WORDLIST_WALKTHROUGH_PROCESSES)" % (limit, limit) in trace.end["said"],
          "the end says %r" % trace.end["said"])
    with tempfile.TemporaryDirectory() as directory:
        status, _ = run_trace("forks", directory)
        check(status == 0, "the trace failed")
        nothing_left(directory)


def cut_while_forking():
    """Processes without end from a step that never ends, cut at the time limit: the end says
    the process limit was reached, as sampled when the run was cut; nothing is left behind."""
    with tempfile.TemporaryDirectory() as directory:
        status, output = run_trace("forkbomb", directory, "--seconds", "20")
        check(status == 0, "the trace failed")
        end = json.loads((Path(directory) / "trace.json").read_text(encoding="utf-8"))["end"]
        limit = settings()["processes"]
        check(end["how"] == "time" and "%d processes and threads at once, the limit of %d"
              % (limit, limit) in end["said"], "the run ended %r" % end)
        nothing_left(directory)


def cut_in_a_line():
    """A line that loops for ever, cut at the time limit while gdb waits on its step: the run
    ends as cut, with its steps before that line, and nothing is left behind."""
    with tempfile.TemporaryDirectory() as directory:
        status, output = run_trace("spin", directory, "--seconds", "20")
        check(status == 0, "the trace failed: " + output)
        trace = Trace("untraced/spin", Path(directory))
        check(trace.end["how"] == "time" and "20 seconds" in trace.end["said"],
              "the run ended %r" % trace.end)
        check(trace.at(trace.line("while (head")) == [len(trace.steps) - 1]
              and trace.output() == "one\n", "the steps end at line %d, after %r"
              % (trace.steps[-1]["frames"][0]["line"], trace.output()))
        nothing_left(directory)


def nothing_outlives():
    """A child that sleeps two minutes, and a program that kills the process that started it:
    each run ends as the program does, and leaves no process and no directory behind."""
    for name in ("orphan", "parent"):
        with tempfile.TemporaryDirectory() as directory:
            status, output = run_trace(name, directory)
            check(status == 0 and "exit status 0" in output, "%s: the trace failed" % name)
            trace = Trace(name, Path(directory))
            check(trace.output() == "one\n", "%s: the output is %r" % (name, trace.output()))
            nothing_left(directory)


def interrupted():
    """Ctrl-C on the command (SIGINT to its process group) ends the run at once: no process,
    no directory and no trace left."""
    with tempfile.TemporaryDirectory() as directory:
        start = time.monotonic()
        status, output = run_trace("endless", directory, "--steps", "1000000", signal_after=1)
        check(time.monotonic() - start < 40, "the run went on after Ctrl-C")
        check(status == 130 and "interrupted" in output, "the command exited %d" % status)
        check(not (Path(directory) / "trace.json").exists(), "it left a trace.json")
        check(not (Path(directory) / "trace.json.partial").exists(), "it left a partial trace")
        nothing_left(directory)


def handled_signal():
    """A signal the program handles: its handler is stepped, and the run goes on to its end."""
    trace = Trace("handled")
    check(trace.end["how"] == "exit" and trace.end["status"] == 0, "the run ended %r" % trace.end)
    check(trace.output() == "caught\none\n", "the output is %r" % trace.output())
    handler = trace.line('std::cout << "caught"')
    check(trace.at(handler), "the handler's line was never stepped")


def threads_said():
    """Four threads: the end says so, and that only main's thread is stepped."""
    trace = Trace("threads")
    check(trace.end["how"] == "exit" and trace.output() == "4000\n",
          "the run ended %r, printing %r" % (trace.end, trace.output()))
    check(trace.end.get("threads") == 4 and "ran 4 threads" in trace.end["said"]
          and "only main's thread is stepped" in trace.end["said"],
          "the end says %r" % trace.end)
    check(all(f["function"] != "count" for step in trace.steps for f in step["frames"]),
          "a thread other than main's was stepped")


def stack_overflow():
    """A recursion that overflows the stack is said to, at the line of the call that did."""
    trace = Trace("overflow")
    check(trace.end["how"] == "stack" and "overflowed its stack" in trace.end["said"]
          and "in deeper" in trace.end["said"], "the run ended %r" % trace.end)
    frames = trace.steps[-1]["frames"]
    check(frames[0]["function"] == "deeper" and len(frames) > 4,
          "the last step is %r" % [f["function"] for f in frames])


def killed_outright():
    """SIGKILL, which no handler takes and memcheck cannot report: the end says the signal."""
    trace = Trace("selfkill")
    check(trace.end["how"] == "signal" and trace.end["signal"] == "SIGKILL",
          "the run ended %r" % trace.end)
    check(trace.output() == "one\n", "the output is %r" % trace.output())


def checkout_out_of_reach():
    """The checkout, by the paths the build runs the program from, the system's files, and the
    places a checkout or a home may be, refused to the program; its own working directory
    not."""
    trace = Trace("checkout")
    lines = trace.output().splitlines()
    check(len(lines) == 14 and all(line.endswith(": refused") for line in lines[:-1])
          and lines[-1] == "words.txt: open", "the program says %r" % lines)


def slow_start():
    """A start-up longer than the time limit: the command fails, saying the run was cut before
    main, and leaves nothing."""
    with tempfile.TemporaryDirectory() as directory:
        status, output = run_trace("startup", directory, "--seconds", "2")
        check(status == 1, "the command exited %d" % status)
        check("cut at the time limit, 2 seconds" in output and "before it reached main" in output,
              "it says %r" % output)
        check(not (Path(directory) / "trace.json").exists(), "it left a trace.json")
        nothing_left(directory)


def no_box_here():
    """Where no user namespace can be made, the command says it runs without its box, and traces
    the program as before."""
    with tempfile.TemporaryDirectory() as directory:
        # A user namespace of the test's own, in which no other can be made.
        status, output = run_trace(
            "six", directory, prefix=["unshare", "--user", "--map-root-user", "sh", "-c",
                                      "echo 0 > /proc/sys/user/max_user_namespaces && exec \"$@\"",
                                      "sh"])
        check(status == 0, "the command exited %d" % status)
        check("runs without its box" in output and "bwrap cannot make the box here" in output,
              "it says %r" % output)
        trace = Trace("six", Path(directory))
        check(trace.end["how"] == "exit" and trace.end["status"] == 0,
              "the run ended %r" % trace.end)
        nothing_left(directory)


def cut_under_qemu():
    """A line that never ends (untraced/spin), on x86-64 and on s390x under qemu-user, each cut
    at the time limit while gdb waits on its step: s390x's end says so, the command says it, and
    no process of either run, nor its directory, is left."""
    program = Path(os.environ["WALKTHROUGH_FIXTURES"]) / "spin" / "s390x" / "wordlist"
    with tempfile.TemporaryDirectory() as directory:
        status, output = run_trace("spin", directory, "--seconds", "20",
                                   "--architecture=s390x=%s" % program)
        check(status == 0, "the trace failed: " + output)
        end = json.loads((Path(directory) / "s390x" / "trace.json").read_text(
            encoding="utf-8"))["end"]
        check(end["how"] == "time" and end["said"].startswith("The run was cut after 20 seconds")
              and "walkthrough: on s390x: " + end["said"] in output.splitlines(),
              "s390x's run ended %r; the command said:\n%s" % (end, output))
        nothing_left(directory)


# The cases, as test_trace.py lists them.
CASES = [
    memory_limit, file_size_limit, process_limit, cut_while_forking, cut_in_a_line,
    nothing_outlives, interrupted, handled_signal, threads_said, stack_overflow, killed_outright,
    checkout_out_of_reach, slow_start, no_box_here, cut_under_qemu]
