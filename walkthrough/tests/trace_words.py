# SPDX-License-Identifier: MIT
# The cases of the trace's words and rules, on a fixture or a table without gdb: the line that
# ran, memcheck's findings, the ends; and CI's check of the learner's command.

import xml.etree.ElementTree as ElementTree
from pathlib import Path

import model
import sentences
from traces import Trace, check


def lines_that_ran():
    """Between two steps the line that ran is the newest of the step before, but where a call
    returned since: then it is its caller's, whose line the return let finish."""
    trace = Trace("build")
    check(trace.ran(0) is None, "something ran before the first step")
    returns = []
    for index in range(1, len(trace.steps)):
        before = trace.steps[index - 1]["frames"]
        ran = trace.ran(index)
        if ran is not before[0]:
            returns.append((before[0]["function"], ran["function"], ran["line"]))
    made = [("Word::Word", "build", trace.line(text)) for text in (
        'Word* head = new Word("one")', 'head->next = new Word("two")',
        'head->next->next = new Word("three")')]
    freed = [("Word::~Word", "release", trace.line("delete head;"))] * 3
    expected = made + [("build", "main", trace.line("Word* head = build();"))] + freed + [
        ("release", "main", trace.line("release(head);"))]
    check(returns == expected, "the lines that ran as calls returned are %r, not %r"
          % (returns, expected))


def finding(kind, auxwhat="", *stacks, what="what memcheck says"):
    """A memcheck error as its XML gives it, each stack a list of (function, file, line)."""
    error = ElementTree.Element("error")
    ElementTree.SubElement(error, "kind").text = kind
    ElementTree.SubElement(error, "what").text = what
    if auxwhat:
        ElementTree.SubElement(error, "auxwhat").text = auxwhat
    for frames in stacks:
        stack = ElementTree.SubElement(error, "stack")
        for function, file, line in frames:
            frame = ElementTree.SubElement(stack, "frame")
            ElementTree.SubElement(frame, "fn").text = function
            if file:
                ElementTree.SubElement(frame, "dir").text = "/home/learner/wordlist"
                ElementTree.SubElement(frame, "file").text = file
                ElementTree.SubElement(frame, "line").text = str(line)
    return error


def findings_said():
    """memcheck's findings in words, from a table of findings, without gdb: where each is said
    (the newest line of the program's own, or its caller's for a member the compiler wrote), and
    what it means."""
    source = ["#include <string>", "", "class Word {", "public:"] + [""] * 30
    named = []

    def name_of(address):
        named.append(address)
        return "the node that held \"two\""

    findings = sentences.Findings(lambda name: "main.cpp" if name.endswith("/main.cpp") else None,
                                  {"main.cpp": source}, name_of)
    library = ("operator delete(void*, unsigned long)", "vg_replace_malloc.c", 1)
    destructor = ("Word::~Word()", "main.cpp", 3)
    freed = [library, ("main", "main.cpp", 22)]
    cases = [
        (finding("InvalidRead", "Address 0x4a4e048 is 8 bytes inside a block of size 40 free'd",
                 [("main", "main.cpp", 20)], freed),
         "Line 20 of main.cpp read memory that had been freed, by line 22.",
         {"line": 20, "freed_at": {"file": "main.cpp", "line": 22}}),
        (finding("InvalidWrite", "Address 0x4a4f388 is 5,000 bytes inside a block of size "
                 "5,001 free'd", [("main", "main.cpp", 21)], freed),
         "Line 21 of main.cpp wrote memory that had been freed, by line 22.", {"line": 21}),
        (finding("InvalidRead", "Address 0x8 is not stack'd, malloc'd or (recently) free'd",
                 [("main", "main.cpp", 21)]),
         "Line 21 of main.cpp read through a null pointer.", {}),
        (finding("InvalidRead", "Address 0x1ffefff000 is on thread 1's stack",
                 [("main", "main.cpp", 21)]),
         "Line 21 of main.cpp read memory that is not the program's (Address 0x1ffefff000 is "
         "on thread 1's stack).", {}),
        (finding("UninitCondition", "", [("main", "main.cpp", 23)]),
         "Line 23 of main.cpp decided what to do on a value that was never set.", {}),
        (finding("UninitValue", "", [("main", "main.cpp", 23)]),
         "Line 23 of main.cpp used a value that was never set.", {}),
        (finding("InvalidFree", "Address 0x4a4e040 is 0 bytes inside a block of size 40 free'd",
                 [library, destructor, ("main", "main.cpp", 24)], freed),
         "Line 24 of main.cpp, in the destructor of Word it called, frees the node that held "
         "\"two\" again: it was freed already, by line 22.",
         {"line": 24, "member": "the destructor of Word", "function": "main"}),
        (finding("MismatchedFree", "", [library, ("main", "main.cpp", 25)],
                 what="Mismatched free() / delete / delete []"),
         "Line 25 of main.cpp freed memory it may not free (Mismatched free() / delete / "
         "delete []).", {}),
        (finding("Overlap", "", [("memcpy", "vg_replace_strmem.c", 1)],
                 what="Source and destination overlap in memcpy"),
         "The program: Source and destination overlap in memcpy.", {"line": None}),
    ]
    for element, said, recorded in cases:
        (error,) = findings.errors_of([element])
        check(error["said"] == said, "%s is said %r, not %r" % (error["kind"], error["said"],
                                                                said))
        for key, value in recorded.items():
            check(error.get(key) == value, "%s records %s %r, not %r" % (
                error["kind"], key, error.get(key), value))
    check(named == [0x4a4e040], "the object freed twice was named by %r" % named)
    # A finding made twice at a line is said once; a leak is told from the objects instead.
    twice = finding("UninitCondition", "", [("main", "main.cpp", 23)])
    said = findings.errors_of([twice, twice, finding("Leak_DefinitelyLost", "", [library])])
    check(len(said) == 1, "%d errors said of a finding twice and a leak" % len(said))


def ends_said():
    """How a run ended, in words, from a table of the facts the tracer gathers, without gdb."""
    last = {"line": 12, "file": "main.cpp", "function": "main"}
    deep = ["deeper"] * 100 + ["main"]
    facts = {"steps": 40, "last": last, "limit": 1000, "seconds": 60.0, "frames": ["main"],
             "limits": [], "status": 0, "signal": "SIGSEGV", "meaning": "a bad read",
             "stack": "8 MiB", "death": "valgrind was killed by SIGKILL"}
    cases = [
        ("exit", {}, "The program ended with exit status 0."),
        ("signal", {}, "The program was stopped by SIGSEGV (a bad read) at line 12 of main.cpp, "
         "in main, after 40 steps."),
        ("stack", {}, "The program overflowed its stack at line 12 of main.cpp, in main "
         "(SIGSEGV), after 40 steps: its calls went deeper than its stack's 8 MiB, and memcheck "
         "could not grow it."),
        ("steps", {"frames": deep}, "The run was cut here, at step 40 at line 12 of main.cpp, "
         "in main: the walkthrough takes at most 1000 steps (WORDLIST_WALKTHROUGH_STEPS), and "
         "the program had not ended. By then its calls went 101 deep, the newest in deeper."),
        ("time", {"last": None}, "The run was cut after 60 seconds "
         "(WORDLIST_WALKTHROUGH_SECONDS), in the line after step 40, which had not ended; the "
         "program had not ended."),
        ("valgrind", {"limits": ["It had 8 processes.", ""]}, "Valgrind, which runs the "
         "program under memcheck, ended after step 40, before the program did: valgrind was "
         "killed by SIGKILL. It had 8 processes."),
    ]
    for how, changed, said in cases:
        words = sentences.end_said(how, dict(facts, **changed))
        check(words == said, "the end %s is said %r, not %r" % (how, words, said))
    check(sentences.kept_said("stderr", 65536, 7) == "the page keeps the first 65536 bytes of "
          "standard error; 7 more were written", "the output not kept is said otherwise")
    check(sentences.never_freed_said(["the node holding \"one\""]) == "1 of the program's "
          "objects was never freed: the node holding \"one\".", "never freed is said otherwise")


def learner_edit(learner, fixture, said):
    """CI's check of the learner's command run with main.cpp made a fixture (not a case of the
    suite's: CI runs it, given the two traces and what the command said): its trace ends as the
    fixture's own did, with the same output, the same findings and the same input read, and the
    command names main.cpp where the run went wrong."""

    def shown(trace):
        return (trace.end["how"], len(trace.end.get("never_freed", [])), trace.output(),
                trace.output(stream="stderr"), [error["kind"] for _, error in trace.errors()],
                trace.data["input"], [step["input_read"] for step in trace.steps
                                      if "input_read" in step])

    learner, fixture = (shown(model.Trace.load(Path(path))) for path in (learner, fixture))
    check(learner == fixture, "the learner's run shows %.300r, the fixture's %.300r"
          % (learner, fixture))
    check(learner[0] == "exit" or "main.cpp" in Path(said).read_text(encoding="utf-8"),
          "the command does not say where in main.cpp the run ended")


# The cases, as test_trace.py lists them.
CASES = [
    lines_that_ran, findings_said, ends_said]
