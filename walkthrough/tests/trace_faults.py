# SPDX-License-Identifier: MIT
# The cases of the programs that go wrong: a fault, a read of freed memory or of a value never
# set, a node deleted twice, long words, a program that is not there; and a leak on s390x, where
# nothing checks the program, saying so.

import os
import subprocess
import sys
import tempfile
from pathlib import Path

from traces import RUN_TRACE, SOURCE, Trace, built, check, ends_well, word_of


def null_dereference():
    trace = Trace("null")
    line = trace.line("std::cout << temp->text")
    check(trace.end["how"] == "signal" and trace.end["signal"] == "SIGSEGV",
          "the run ended %r" % trace.end)
    newest = trace.steps[-1]["frames"][0]
    check((newest["file"], newest["line"]) == (trace.file, line),
          "the fault's step is at %s:%d" % (newest["file"], newest["line"]))
    check("SIGSEGV" in trace.end["said"] and "line %d of %s" % (line, trace.file)
          in trace.end["said"], "the end says %r" % trace.end["said"])
    check(trace.output() == "one\ntwo\n", "the output is %r" % trace.output())
    said = [e["said"] for _, e in trace.errors()]
    check(any("line %d" % line in s.lower() and "null pointer" in s for s in said),
          "memcheck's finding is %r" % said)


def use_after_free():
    trace = Trace("freed")
    line = trace.line("std::cout << head->text")
    freed = trace.line("delete head;")
    found = [(i, e) for i, e in trace.errors() if e.get("line") == line]
    check(found, "no error at line %d: %r" % (line, trace.errors()))
    index, error = found[0]
    check(error["kind"] == "InvalidRead" and error["freed_at"]["line"] == freed,
          "the error is %r" % error)
    check("read memory that had been freed, by line %d" % freed in error["said"],
          "the error says %r" % error["said"])
    check(trace.steps[index - 1]["frames"][0]["line"] == line,
          "the error is not at the step after its line")
    head = trace.variable(index - 1, "head")
    nodes = {o["address"]: o for o in trace.objects(index - 1)}
    check(nodes[head["to"]].get("freed"), "head's node is not shown freed as it is read")


def never_set():
    trace = Trace("unset")
    line = trace.line("if (other != nullptr)")
    (index,) = trace.at(line)
    other = trace.variable(index, "other")
    check(other.get("set") is False and other.get("never") is True,
          "other, never given a value, is %r" % other)
    said = [e for _, e in trace.errors() if e.get("line") == line]
    check(said and "never set" in said[0]["said"], "the errors are %r" % trace.errors())


def double_delete():
    """A node deleted twice: at the step of the second delete, the read in the destructor the
    compiler wrote said at the delete's line, naming the destructor, and the free said as the
    node freed already, by the first delete's line."""
    trace = Trace("twice")
    first, second = [n for n, line in enumerate(trace.source.splitlines(), 1)
                     if "delete second;" in line]
    said = {e["said"]: (i, e) for i, e in trace.errors()}
    expected = [
        "Line %d of %s, in the destructor of Word it called, read memory that had been freed, "
        "by line %d." % (second, trace.file, first),
        "Line %d of %s frees the node that held \"two\" again: it was freed already, by line %d."
        % (second, trace.file, first)]
    check(sorted(said) == sorted(expected), "the errors say %r" % sorted(said))
    for index, error in said.values():
        check((error["line"], error["function"], error["freed_at"]["line"]) ==
              (second, "main", first), "the error is %r" % error)
        before = trace.steps[index - 1]["frames"]
        check(before[-1]["line"] == second,
              "step %d, after which %r is said, is not the second delete's" % (index, error))
    check(said[expected[0]][1]["member"] == "the destructor of Word",
          "the member is %r" % said[expected[0]][1])


def big_nodes():
    """Nodes of more than 1,000 bytes, whose blocks memcheck writes with a comma: the freed one
    is shown freed, its read said to be of freed memory, and the node never freed is said so, in
    the trace and by the command, as one."""
    trace = Trace("bignode")
    line = trace.line("std::cout << second->text")
    freed = trace.line("delete second;")
    found = [(i, e) for i, e in trace.errors() if e.get("line") == line]
    check(len(found) == 1 and found[0][1]["kind"] == "InvalidRead"
          and "read memory that had been freed, by line %d" % freed in found[0][1]["said"],
          "the errors are %r" % trace.errors())
    index = found[0][0]
    nodes = {word_of(o): o for o in trace.objects(index - 1)}
    check(all(o["size"] > 1000 for o in nodes.values()), "the nodes are %r" % nodes)
    check(nodes["two"].get("freed") and not nodes["two"].get("unreadable"),
          "the freed node is %r" % nodes["two"])
    (three,) = [o["address"] for o in nodes.values() if word_of(o) == "three"]
    said = "1 of the program's objects was never freed: the node holding \"three\"."
    check(trace.end.get("never_freed") == [three] and trace.end.get("never_freed_said") == said,
          "the end is %r" % trace.end)
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run(
            [sys.executable, str(RUN_TRACE), os.environ["WALKTHROUGH_SETTINGS"],
             str(Path(os.environ["WALKTHROUGH_FIXTURES"]) / "bignode" / "wordlist"),
             str(SOURCE), directory],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
    print(run.stdout + run.stderr, end="")
    check("\nwalkthrough: %s\n" % said in run.stdout, "the command does not say %r" % said)


def long_word():
    """A word longer than the trace reads: its first STRING_LIMIT characters and its length, on
    the free store; C strings read as their text, a long one cut."""
    trace = Trace("longword")
    limit = 4096
    ends_well(trace, ["Words", "one", "z" * 5000, "three", "z"])
    index = built(trace, ["one", "z" * limit, "three"])
    (node,) = [o for o in trace.objects(index) if word_of(o) == "z" * limit]
    (text,) = [f for f in node["fields"] if f["name"] == "text"]
    check(text["chars"] == "heap" and text.get("length") == 5000 and text.get("block") == 5001,
          "the long word is %r" % dict(text, value="..."))
    many = trace.variable(index, "many")
    check(many["value"] == "z" * limit and many.get("length") == 5000 and many["chars"] == "heap",
          "many is %r" % dict(many, value=many.get("value", "")[:10]))
    title = trace.variable(index, "title")
    check(title.get("kind") == "string" and title["value"] == "Words" and "length" not in title,
          "title is %r" % title)
    letters = trace.variable(index, "letters")
    check(letters.get("kind") == "string" and letters["value"] == "z" * limit
          and "length" in letters and letters["length"] is None and letters["at"] == many["at"],
          "letters is %r" % dict(letters, value=letters.get("value", "")[:10]))


def failure_is_said():
    """Where there is nothing to trace, the command fails, saying why, and leaves no trace."""
    with tempfile.TemporaryDirectory() as directory:
        missing = Path(directory) / "no-such-program"
        run = subprocess.run(
            [sys.executable, str(RUN_TRACE), os.environ["WALKTHROUGH_SETTINGS"],
             str(missing), str(SOURCE), directory],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
        print(run.stdout + run.stderr, end="")
        check(run.returncode == 1, "the trace of no program exited %d" % run.returncode)
        check(run.stderr.startswith("walkthrough: "), "it says %r" % run.stderr)
        check(not (Path(directory) / "trace.json").exists(), "it left a trace.json")


def unchecked_on_s390x():
    """The leak on s390x, under qemu, where nothing checks the program's reads and writes: no
    finding, and the run's end, the page's last words and the command's lines say it was not
    under memcheck rather than that nothing went wrong; the nodes never freed, known from the
    program's own calls of new and delete, are said as on x86-64."""
    trace = Trace("leak", Path(os.environ["WALKTHROUGH_FIXTURES"]) / "leak" / "s390x")
    native = Trace("leak")
    said = trace.end.get("unchecked_said", "")
    check(not trace.errors() and said.startswith(
        "This run was not under memcheck: qemu runs s390x's code, and memcheck cannot."),
        "findings %r, the end %r" % (trace.errors(), trace.end))
    check(said in trace.summary(), "the command would say %r" % trace.summary())
    check("unchecked_said" not in native.end, "x86-64's run is said not checked")
    check(native.end.get("never_freed_said") and
          trace.end.get("never_freed_said") == native.end["never_freed_said"],
          "never freed: %r on s390x, %r on x86-64" % (
              trace.end.get("never_freed_said"), native.end.get("never_freed_said")))


def aborted_on_s390x():
    """The middle of a block freed: on x86-64, memcheck's finding at the delete, and the run goes
    on; on s390x, where nothing checks, the C library's free aborts the program there (in a
    library without symbols, which the step out of it must get past): the run ends by SIGABRT at
    that line, in release, its output before it."""
    native = Trace("pairfree")
    trace = Trace("pairfree", Path(os.environ["WALKTHROUGH_FIXTURES"]) / "pairfree" / "s390x")
    line = native.line("delete head;")
    check(any(error["line"] == line and "again" in error["said"]
              for _, error in native.errors()), "x86-64's findings are %r" % native.errors())
    last = trace.steps[-1]["frames"][0]
    check(trace.end["how"] == "signal" and trace.end["signal"] == "SIGABRT"
          and (last["function"], last["line"]) == ("release", line),
          "s390x's run ended %r, its last step at %r" % (trace.end, last))
    check(trace.output() == native.output() == "one\ntwo\nthree\n",
          "the output is %r on s390x, %r on x86-64" % (trace.output(), native.output()))


def wild_pointer():
    """A node's next set to an address where nothing is mapped, on x86-64 under memcheck and on
    s390x under qemu: the node there is said unreadable, its members unread, and the run goes on
    to its end."""
    fixtures = Path(os.environ["WALKTHROUGH_FIXTURES"])
    for trace in (Trace("wild"), Trace("wild", fixtures / "wild" / "s390x")):
        machine = trace.data["machine"]["name"]
        line = trace.line("std::cout")
        (index,) = trace.at(line)
        nodes = {node["address"]: node for node in trace.objects(index)}
        wild = nodes.get("0x1000", {})
        check(wild.get("unreadable") and not wild.get("freed") and wild["fields"]
              and not any("value" in field for field in wild["fields"]),
              "%s: at the print, the objects are %r" % (machine, nodes))
        check(trace.end["how"] == "exit" and trace.output() == "one\n",
              "%s: the run ended %r, after %r" % (machine, trace.end, trace.output()))


# The cases, as test_trace.py lists them.
CASES = [
    null_dereference, use_after_free, never_set, double_delete, big_nodes, long_word,
    failure_is_said, unchecked_on_s390x, aborted_on_s390x, wild_pointer]
