# SPDX-License-Identifier: MIT
# What the cases of the traces share: the trace of a fixture, with its source, the checks that
# a run ended well or built its list, and the command run again on a fixture.

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

WALKTHROUGH = Path(__file__).resolve().parent.parent
SOURCE = WALKTHROUGH.parent  # the source directory, which the traces name files from
RUN_TRACE = WALKTHROUGH / "tracing" / "run-trace.py"

import model  # noqa: E402  (the tracer's, on the path test_trace.py gives)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Trace(model.Trace):
    """A fixture's trace, with what its steps show and the fixture's source."""

    def __init__(self, name, directory=None):
        directory = directory or Path(os.environ["WALKTHROUGH_FIXTURES"]) / name
        super().__init__(model.Trace.load(directory / "trace.json").data)
        self.name = name
        self.file = "walkthrough/fixtures/%s.cpp" % name
        self.source = (WALKTHROUGH / "fixtures" / (name + ".cpp")).read_text(encoding="utf-8")

    def line(self, text):
        """The number of the one line of the fixture that holds text."""
        found = [n for n, line in enumerate(self.source.splitlines(), 1) if text in line]
        check(len(found) == 1, "%s: %d lines hold %r" % (self.file, len(found), text))
        return found[0]

    def at(self, line):
        """The indexes of the steps about to run line of the fixture."""
        return [i for i, step in enumerate(self.steps)
                if step["frames"][0]["file"] == self.file and step["frames"][0]["line"] == line]

    def variable(self, index, name, frame=0):
        (found,) = [v for v in self.steps[index]["frames"][frame]["variables"]
                    if v["name"] == name]
        return found


def word_of(node):
    for field in node["fields"]:
        if field.get("kind") == "string":
            return field["value"]
    return None


def chain(trace, index, name):
    """The words of the list that variable name of the outermost frame points at, at step
    index, along the nodes' pointers."""
    nodes = {o["address"]: o for o in trace.objects(index)}
    at = trace.variable(index, name, frame=-1).get("to")
    words = []
    while at is not None:
        check(len(words) <= len(nodes), "step %d: the list goes round in a loop" % (index + 1))
        node = nodes[at]
        words.append(word_of(node))
        (link,) = [f for f in node["fields"] if f.get("kind") == "pointer"]
        at = link["to"]
    return words


def ends_well(trace, words):
    """The run ended with status 0 having printed words, with nothing wrong and nothing left."""
    check(trace.end["how"] == "exit" and trace.end["status"] == 0,
          "the run ended %r" % trace.end)
    check(trace.output() == "".join(w + "\n" for w in words),
          "the output is %r" % trace.output())
    check(not trace.errors(), "memcheck found %r" % trace.errors())
    check(not trace.end.get("never_freed"), "never freed: %r" % trace.end.get("never_freed"))
    last = trace.objects(len(trace.steps) - 1)
    check(last and all(o.get("freed") for o in last), "not every node is freed at the end")


def built(trace, words):
    """The step at which the list holds words, in order, from the outermost frame's head."""
    for index in range(len(trace.steps)):
        try:
            if chain(trace, index, "head") == words:
                return index
        except (Failure, ValueError, KeyError):
            continue
    raise Failure("no step holds the list %r" % words)


def heap_freed(trace):
    """Every object on the free store (in no frame) freed at the last step; none of a frame's
    ever said to be no longer reached."""
    last = trace.objects(len(trace.steps) - 1)
    heap = [o for o in last if "frame" not in o]
    check(heap and all(o.get("freed") for o in heap), "not every node is freed at the end")
    check(not any(o.get("unreached") for o in trace.data["objects"] if "frame" in o),
          "an object of a frame's is said to be no longer reached")


def ends_with(trace, words):
    """The run ended with status 0 having printed words, nothing found wrong, nothing leaked,
    and no object ever said to be no longer reached."""
    check(trace.end["how"] == "exit" and trace.end["status"] == 0, "the run ended %r" % trace.end)
    check(trace.output() == "".join(w + "\n" for w in words), "the output is %r" % trace.output())
    check(not trace.errors(), "memcheck found %r" % trace.errors())
    check(not trace.end.get("never_freed"), "never freed: %r" % trace.end.get("never_freed"))
    unreached = {word_of(o) for o in trace.data["objects"] if o.get("unreached")}
    check(not unreached, "said to be no longer reached: %r" % unreached)
    heap_freed(trace)


def settings():
    return json.loads(Path(os.environ["WALKTHROUGH_SETTINGS"]).read_text(encoding="utf-8"))


def run_trace(name, directory, *options, prefix=(), signal_after=None):
    """run-trace.py on fixture name's program, into directory, with its run's temporary
    directory in directory/tmp: the finished command, and what it printed."""
    temporary = Path(directory) / "tmp"
    temporary.mkdir(exist_ok=True)
    os.chmod(directory, 0o755)  # as root, the box runs as nobody, who must reach the run's own
    command = [*prefix, sys.executable, str(RUN_TRACE),
               os.environ["WALKTHROUGH_SETTINGS"],
               str(Path(os.environ["WALKTHROUGH_FIXTURES"]) / name / "wordlist"),
               str(SOURCE), str(directory), *options]
    run = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, start_new_session=True,
                           env=dict(os.environ, TMPDIR=str(temporary)))
    if signal_after is not None:
        gdb_log = Path(directory) / "gdb.log"
        waited = 0.0
        while waited < 30 and not (gdb_log.exists() and "Breakpoint 1, main" in
                                   gdb_log.read_text(encoding="utf-8", errors="replace")):
            time.sleep(0.1)
            waited += 0.1
        time.sleep(signal_after)
        os.killpg(run.pid, signal.SIGINT)  # Ctrl-C: the whole foreground process group
    output = run.communicate(timeout=300)[0]
    print(output, end="")
    return run.returncode, output


def nothing_left(directory):
    """No process of the run, nor its temporary directory, is left: every process of a run names
    its temporary directory (valgrind's FIFOs, bwrap's binds, gdb's arguments)."""
    temporary = str(Path(directory) / "tmp")
    for _ in range(20):  # the kernel reaps what the run's end killed at once, or nearly
        left = []
        for pid in (name for name in os.listdir("/proc") if name.isdigit()):
            try:
                command = Path("/proc", pid, "cmdline").read_bytes().replace(b"\0", b" ")
            except OSError:
                continue
            if temporary.encode() in command:
                left.append("%s: %s" % (pid, command.decode(errors="replace")[:120]))
        if not left:
            break
        time.sleep(0.1)
    check(not left, "processes of the run are left: %s" % left)
    check(not list(Path(temporary).iterdir()),
          "the run left %s" % [p.name for p in Path(temporary).iterdir()])
