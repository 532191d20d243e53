#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The traces of the walkthrough's fixtures, checked against what each fixture does, without a
# browser:
#   test_trace.py CASE | --list
# CTest gives each case its environment: WALKTHROUGH_FIXTURES (the fixtures' traces, one
# directory each) and WALKTHROUGH_SETTINGS (what every trace is run with). The lines a case looks
# at are found in the fixture's source by their text, so that a fixture can change without its
# case.

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Trace:
    """A fixture's trace, with what its steps show."""

    def __init__(self, name, directory=None):
        self.name = name
        directory = directory or Path(os.environ["WALKTHROUGH_FIXTURES"]) / name
        self.data = json.loads((directory / "trace.json").read_text(encoding="utf-8"))
        self.steps = self.data["steps"]
        self.end = self.data["end"]
        self.file = "walkthrough/fixtures/%s.cpp" % name
        self.source = (HERE / "fixtures" / (name + ".cpp")).read_text(encoding="utf-8")

    def line(self, text):
        """The number of the one line of the fixture that holds text."""
        found = [n for n, line in enumerate(self.source.splitlines(), 1) if text in line]
        check(len(found) == 1, "%s: %d lines hold %r" % (self.file, len(found), text))
        return found[0]

    def objects(self, index):
        return [self.data["objects"][i] for i in self.steps[index]["objects"]]

    def output(self, upto=None, stream="stdout"):
        return "".join(step.get(stream, "") for step in self.steps[:upto])

    def at(self, line):
        """The indexes of the steps about to run line of the fixture."""
        return [i for i, step in enumerate(self.steps)
                if step["frames"][0]["file"] == self.file and step["frames"][0]["line"] == line]

    def variable(self, index, name, frame=0):
        (found,) = [v for v in self.steps[index]["frames"][frame]["variables"]
                    if v["name"] == name]
        return found

    def errors(self):
        return [(i, error) for i, step in enumerate(self.steps) for error in step.get("errors", [])]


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


# ---- The cases ----


def changed_word():
    trace = Trace("markup")
    words = ["one", "two", "</script><img src=x onerror=alert(1)>"]
    ends_well(trace, words)
    built(trace, words)
    chars = {f["value"]: f["chars"] for o in trace.data["objects"] for f in o["fields"]
             if f.get("kind") == "string"}
    check(chars.pop(words[2]) == "heap", "the long word's characters are not on the free store")
    check(set(chars.values()) == {"inside"}, "short words' characters are not in their nodes")


def sixth_word():
    trace = Trace("six")
    words = ["one", "two", "three", "four", "five", "six"]
    ends_well(trace, words)
    built(trace, words)


def tail_loop():
    trace = Trace("tail")
    words = ["one", "two", "three"]
    ends_well(trace, words)
    built(trace, words)
    # Once the list is built, as the printing starts, tail points at its last node.
    index = trace.at(trace.line("for (Word* temp = head;"))[0]
    last = [o["address"] for o in trace.objects(index) if word_of(o) == "three"]
    check(trace.variable(index, "tail", frame=-1).get("to") in last,
          "tail does not point at the last node")


def for_cursor():
    """A for loop's variable is set each time its line comes round, about to move on from each
    node in turn."""
    trace = Trace("tail")
    line = trace.line("for (Word* temp = head;")
    steps = trace.at(line)
    check(len(steps) == 4, "the for line comes round %d times" % len(steps))
    first, *again = steps
    check(trace.variable(first, "temp").get("set") is False,
          "temp is set before its initialiser ran")
    pointed = []
    for index in again:
        temp = trace.variable(index, "temp")
        check(temp.get("kind") == "pointer", "step %d: temp is %r" % (index + 1, temp))
        nodes = {o["address"]: o for o in trace.objects(index)}
        pointed.append(word_of(nodes[temp["to"]]) if temp["to"] else None)
    check(pointed == ["one", "two", "three"], "temp points at %r" % pointed)


def inserted_in_middle():
    trace = Trace("insert")
    words = ["one", "two", "three"]
    ends_well(trace, words)
    index = built(trace, words)
    made = {}
    for step in range(index + 1):
        for o in trace.objects(step):
            made.setdefault(word_of(o), step)
    check(made["two"] > made["three"], "the middle node was not made last")


def replaced_node():
    """A node deleted and another made at once: the old one freed once, the new one holding its
    own word, the list whole."""
    trace = Trace("replace")
    words = ["one", "deux", "three"]
    ends_well(trace, words)
    index = built(trace, words)
    shown = trace.objects(index)
    reached = [word_of(o) for o in shown if not o.get("freed")]
    check(sorted(reached) == sorted(words), "the nodes not freed hold %r" % reached)
    old = [o for o in shown if o.get("freed")]
    check(len(old) == 1 and word_of(old[0]) == "two", "the freed node is %r" % old)
    # Each object's block freed at one step, never twice.
    freed_at = {}
    for step in range(len(trace.steps)):
        for o in trace.objects(step):
            if o.get("freed") and o["address"] not in freed_at:
                freed_at[o["address"]] = step
    check(len(freed_at) == 4, "%d blocks freed, not the four made" % len(freed_at))


def leak():
    trace = Trace("leak")
    check(trace.end["how"] == "exit" and trace.end["status"] == 0, "the run ended %r" % trace.end)
    last = trace.objects(len(trace.steps) - 1)
    made = sorted(o["address"] for o in last)
    check(len(made) == 3 and not any(o.get("freed") for o in last), "the nodes are %r" % last)
    check(sorted(trace.end.get("never_freed", [])) == made,
          "never freed: %r, not %r" % (trace.end.get("never_freed"), made))
    said = "3 of the program's objects were never freed: the node holding \"one\", the node " \
        "holding \"two\", the node holding \"three\"."
    check(trace.end.get("never_freed_said") == said,
          "the end says %r" % trace.end.get("never_freed_said"))


def recursion():
    """Each call is a frame of its own: its id the same from step to step, another call's
    another."""
    trace = Trace("recursion")
    ends_well(trace, ["one", "two", "three"])
    deepest = max(range(len(trace.steps)), key=lambda i: len(trace.steps[i]["frames"]))
    calls = [f for f in trace.steps[deepest]["frames"] if f["function"] == "print"]
    check(len(calls) == 4, "%d calls of print at the deepest step" % len(calls))
    check(len({f["id"] for f in calls}) == 4, "the calls share ids: %r" % calls)
    # Every step of the outermost call, word pointing at "one", has that call's id.
    outer = calls[-1]["id"]
    for index in range(len(trace.steps)):
        for frame in trace.steps[index]["frames"]:
            if frame["id"] == outer:
                check(frame["function"] == "print", "the outer call's id names %r" % frame)


def no_line_skipped():
    """Each line of the loop's body gets its step in every turn, the first too, where the call
    into the standard library is stepped out of for the first time."""
    trace = Trace("numbered")
    ends_well(trace, ["3", "2", "1"])
    body = [trace.line(text) for text in ("std::to_string(i)", "new Word(label)",
                                          "made->next = head", "head = made;")]
    lines = [step["frames"][0]["line"] for step in trace.steps
             if step["frames"][0]["function"] == "main"]
    turns = [lines[i : i + len(body)] for i, line in enumerate(lines) if line == body[0]]
    check(turns == [body] * 3, "the loop's turns ran the lines %r, not %r three times"
          % (turns, body))
    for index in trace.at(body[1]):
        check(trace.steps[index + 1]["frames"][0]["function"] == "Word::Word",
              "step %d: the constructor's step does not follow the new node's line" % (index + 2))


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
            [sys.executable, str(HERE / "run-trace.py"), os.environ["WALKTHROUGH_SETTINGS"],
             str(Path(os.environ["WALKTHROUGH_FIXTURES"]) / "bignode" / "wordlist"),
             str(HERE.parent), directory],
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


def printed_layout(output):
    """What the bytes fixture prints of itself: its sizeof and alignof, each member's offset and
    size, and each node's address with the bytes it set, by offset, and its block."""
    printed = {"members": {}, "nodes": []}
    for line in output.splitlines():
        words = line.split(" ")
        if words[0] == "sizeof":
            printed["size"], printed["align"] = int(words[1]), int(words[3])
        elif words[0] == "member":
            printed["members"][words[1]] = (int(words[2]), int(words[3]))
        elif words[0] == "node":
            printed["nodes"].append({"address": int(words[1], 16), "bytes": {}})
        elif words[0] == "bytes":
            printed["nodes"][-1]["bytes"][words[1]] = (int(words[2]), words[3])
        elif words[0] == "block":
            printed["nodes"][-1]["block"] = (int(words[1], 16), " ".join(words[2:]))
    return printed


def check_bytes(trace):
    """A trace of the bytes fixture against what the program printed of itself: the layout (size,
    alignment, offsets, padding), and each node's bytes as the step after the print holds them,
    its pointers read in the run's byte order."""
    machine = trace.data["machine"]
    output = trace.output()
    printed = printed_layout(output)
    check(len(printed["nodes"]) == 2, "the fixture printed %r" % output)
    index = next(i for i in range(len(trace.steps)) if trace.output(i + 1) == output)
    (layout,) = [each for each in trace.data["layouts"] if each["type"] == "Word"]
    check((layout["size"], layout["align"]) == (printed["size"], printed["align"]),
          "the layout says %r, the program %r" % (layout, printed))
    check({f["name"]: (f["offset"], f["size"]) for f in layout["fields"]} == printed["members"],
          "the layout's members are %r, the program's %r" % (layout["fields"], printed))
    covered = {at for field in layout["fields"] for part in field["parts"]
               for at in range(part["offset"], part["offset"] + part["size"])}
    members = {at for offset, size in printed["members"].values()
               for at in range(offset, offset + size)}
    padding = set(range(printed["size"])) - members
    check(padding and set(range(layout["size"])) - covered == padding,
          "padding %r in the layout, %r between the program's members"
          % (sorted(set(range(layout["size"])) - covered), sorted(padding)))

    def pointer(data):
        return int.from_bytes(data[: machine["pointer"]], machine["order"])

    objects = {int(o["address"], 16): o for o in trace.objects(index)}
    for node in printed["nodes"]:
        shown = objects.get(node["address"])
        check(shown is not None and "bytes" in shown,
              "at step %d no bytes of the node at %x" % (index + 1, node["address"]))
        data = bytes.fromhex(shown["bytes"])
        for name, (offset, hex_bytes) in node["bytes"].items():
            check(data[offset : offset + len(hex_bytes) // 2].hex() == hex_bytes,
                  "%s at %d: the trace has %s, the program printed %s"
                  % (name, offset, data[offset:].hex(), hex_bytes))
        check("set" in shown and all(shown["set"][at] == "0" for at in padding),
              "the padding is not marked never set: %r" % shown.get("set"))
        (text,) = [f for f in shown["fields"] if f["name"] == "text"]
        held = pointer(bytes.fromhex(node["bytes"]["text.head"][1]))
        check(int(text["at"], 16) == held, "the string's characters are at %s, its pointer "
              "holds %x" % (text["at"], held))
        if "block" in node:  # the long word: its pointer is its block's, whose bytes are shown
            at, word = node["block"]
            check(text["chars"] == "heap" and int(text["block_at"], 16) == at == held
                  and bytes.fromhex(text["block_bytes"]).startswith(word.encode() + b"\0"),
                  "the long word's block is %r, the program's at %x" % (text, at))
        else:  # the short word: in the string's own buffer, inside the node
            offset = node["bytes"]["text.chars"][0]
            check(text["chars"] == "inside" and held == node["address"] + offset
                  and "block_bytes" not in text, "the short word is %r" % text)
        (following,) = [f for f in shown["fields"] if f["name"] == "next"]
        held = pointer(data[printed["members"]["next"][0] :])
        check((following["to"] and int(following["to"], 16)) == (held or None),
              "next points at %r, its bytes hold %x" % (following["to"], held))


def bytes_as_printed():
    """The byte view's figures from gdb against the fixture's own sizeof, offsets and bytes."""
    trace = Trace("bytes")
    check(trace.data["machine"]["memcheck"] and trace.data["machine"]["order"] == "little",
          "the machine is %r" % trace.data["machine"])
    check_bytes(trace)


def bytes_on_i386():
    """The same fixture built for i386 and run natively under memcheck: 4-byte pointers, its
    own sizes and offsets, read from gdb, against what it prints of itself."""
    trace = Trace("bytes", Path(os.environ["WALKTHROUGH_FIXTURES"]) / "bytes" / "i386")
    machine = trace.data["machine"]
    check(machine["memcheck"] and machine["pointer"] == 4 and machine["name"] == "i386",
          "the machine is %r" % machine)
    check(trace.end["how"] == "exit" and trace.end["status"] == 0 and not trace.errors(),
          "the run ended %r, memcheck found %r" % (trace.end, trace.errors()))
    check_bytes(trace)  # the padding marked never set, as memcheck says


def bytes_under_qemu():
    """The bytes fixture built for s390x, under qemu-user's gdb stub, read by gdb-multiarch with
    memory.py's walkthrough-bytes after its print: big-endian, 8-byte pointers, its sizes,
    offsets and padding, and each node's bytes, as it prints them of itself."""
    program = Path(os.environ["WALKTHROUGH_FIXTURES"]) / "bytes" / "s390x" / "wordlist"
    source = (HERE / "fixtures" / "bytes.cpp").read_text(encoding="utf-8").splitlines()
    (line,) = [n for n, text in enumerate(source, 1) if "std::fflush(stdout);" in text]
    with socket.socket() as probe:  # a port free a moment ago, for the stub
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    qemu = subprocess.Popen([os.environ["WALKTHROUGH_QEMU_S390X"], "-g", str(port), "-L",
                             "/usr/s390x-linux-gnu", str(program)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    try:
        gdb = subprocess.run(
            [os.environ["WALKTHROUGH_GDB_MULTIARCH"], "-batch", "-nx", "-iex",
             "set debuginfod enabled off", "-x", str(HERE / "memory.py"),
             "-ex", "file %s" % program, "-ex", "target remote 127.0.0.1:%d" % port,
             "-ex", "break bytes.cpp:%d" % line, "-ex", "continue",
             "-ex", "walkthrough-bytes head", "-ex", "walkthrough-bytes head->next",
             "-ex", "continue"],
            capture_output=True, text=True, timeout=60, check=False)
        output = qemu.communicate(timeout=30)[0]
    finally:
        qemu.kill()
        qemu.wait()
    read = [json.loads(text) for text in gdb.stdout.splitlines() if text.startswith("{")]
    check(len(read) == 2, "gdb read %r:\n%s" % (read, gdb.stdout + gdb.stderr))
    printed = printed_layout(output)
    machine = read[0]["machine"]
    check(machine["order"] == "big" and machine["pointer"] == 8, "the machine is %r" % machine)
    layout = read[0]["layout"]
    check((layout["size"], layout["align"]) == (printed["size"], printed["align"]) and
          {f["name"]: (f["offset"], f["size"]) for f in layout["fields"]} == printed["members"],
          "the layout is %r, the program's %r" % (layout, printed))
    covered = {at for field in layout["fields"] for part in field["parts"]
               for at in range(part["offset"], part["offset"] + part["size"])}
    members = {at for offset, size in printed["members"].values()
               for at in range(offset, offset + size)}
    check(set(range(layout["size"])) - covered == set(range(printed["size"])) - members != set(),
          "the padding is not the bytes between the program's members")
    for shown, node in zip(read, printed["nodes"]):
        check(int(shown["address"], 16) == node["address"], "gdb read %s, the program printed "
              "%x" % (shown["address"], node["address"]))
        data = bytes.fromhex(shown["bytes"])
        for name, (offset, hex_bytes) in node["bytes"].items():
            check(data[offset : offset + len(hex_bytes) // 2].hex() == hex_bytes,
                  "%s: gdb read %s, the program printed %s" % (name, data.hex(), hex_bytes))
    following = int.from_bytes(bytes.fromhex(printed["nodes"][0]["bytes"]["next"][1]), "big")
    check(following == printed["nodes"][1]["address"],
          "next's bytes, most significant first, hold %x" % following)


def others_on_i386():
    """The array and input fixtures' runs on i386 as on amd64: new[]'s count, a size_t before
    its elements, and the C library's FILE, read at i386's widths."""
    for name, case in (("array", array_of_words), ("input", read_input)):
        trace = Trace(name, Path(os.environ["WALKTHROUGH_FIXTURES"]) / name / "i386")
        check(trace.data["machine"]["pointer"] == 4,
              "%s's run is %r" % (name, trace.data["machine"]))
        case(trace)


def input_steps(trace):
    """The steps at which the program took more of its input, and how much it had by then."""
    return [(i, step["input_read"]) for i, step in enumerate(trace.steps) if "input_read" in step]


def read_input(trace=None):
    """The words read from standard input, the list built from them; each word taken at the step
    after the line that read it, and the end of the input met at the last read."""
    trace = trace or Trace("input")
    text = (HERE / "fixtures" / "input.input").read_text(encoding="utf-8")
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
            [sys.executable, str(HERE / "run-trace.py"), os.environ["WALKTHROUGH_SETTINGS"],
             str(fixtures / "input" / "wordlist"), str(HERE.parent), directory, "--input="],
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
                [sys.executable, str(HERE / "run-trace.py"), os.environ["WALKTHROUGH_SETTINGS"],
                 str(fixtures / "input" / "wordlist"), str(HERE.parent), directory,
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
            [sys.executable, str(HERE / "run-trace.py"), os.environ["WALKTHROUGH_SETTINGS"],
             str(fixtures / "endless" / "wordlist"), str(HERE.parent), directory,
             "--steps", "1000000", "--seconds", "20"],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
        print(run.stdout + run.stderr, end="")
        check(run.returncode == 0, "the trace failed")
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
    check(trace.output(stream="stderr") == "done\n", "standard error is %r"
          % trace.output(stream="stderr"))
    size = (Path(os.environ["WALKTHROUGH_FIXTURES"]) / "runaway" / "index.html").stat().st_size
    check(size < 200 * 1024, "the page is %d bytes" % size)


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


def node_on_stack():
    """A local Word is main's: drawn in its frame, as the object itself, never unreached, the
    pointer to it and from it followed."""
    trace = Trace("stack")
    words = ["one", "two", "three"]
    ends_with(trace, words)
    index = built(trace, words)
    main = trace.steps[index]["frames"][-1]
    w = trace.variable(index, "w", frame=-1)
    check(w.get("kind") == "object", "w is %r, not an object" % w)
    nodes = {o["address"]: o for o in trace.objects(index)}
    check(nodes[w["at"]].get("frame") == main["id"] and word_of(nodes[w["at"]]) == "two",
          "w's object is %r, not main's, holding two" % nodes.get(w["at"]))
    others = [o for o in nodes.values() if o["address"] != w["at"]]
    check(len(others) == 2 and not any("frame" in o for o in others),
          "the nodes of new are %r, not on the free store" % others)


def array_of_words(trace=None):
    """An array of main's: its elements main's, each with its index, made by calls each with a
    frame of its own; new[]'s elements on the free store, indexed in their block; after return
    the array's declaration is never the line about to run."""
    trace = trace or Trace("array")
    words = ["one", "two", "three", "four", "five"]
    ends_with(trace, words)
    index = built(trace, words)
    array = trace.variable(index, "words", frame=-1)
    check(array.get("kind") == "array" and len(array["elements"]) == 3, "words is %r" % array)
    nodes = {o["address"]: o for o in trace.objects(index)}
    main = trace.steps[index]["frames"][-1]["id"]
    for position, address in enumerate(array["elements"]):
        node = nodes[address]
        check(node.get("frame") == main and node.get("index") == position
              and node.get("array") == array["elements"][0] and word_of(node) == words[position],
              "words[%d] is %r" % (position, node))
    more = trace.variable(index, "more", frame=-1)["to"]
    block = sorted((o["index"], word_of(o)) for o in nodes.values() if o.get("array") == more)
    check(block == [(0, "four"), (1, "five")] and "frame" not in nodes[more],
          "new[]'s elements are %r" % block)
    made = {f["id"] for step in trace.steps[:index] for f in step["frames"]
            if f["function"] == "Word::Word"}
    check(len(made) == 5, "the five constructions have the frames %r" % sorted(made))
    declared = trace.line("Word words[3] =")
    after = trace.at(trace.line("return 0;"))[-1]
    again = [i for i in trace.at(declared) if i > after]
    check(not again, "after return, the declaration is about to run at steps %r" % again)


def vector_of_words():
    """std::vector<Word>'s elements on the free store, in its block by index, the vector owning
    them; each temporary pushed back gone once destroyed."""
    trace = Trace("vector")
    words = ["one", "two", "three"]
    ends_with(trace, words)
    index = trace.at(trace.line("for (Word* temp"))[0]
    vector = trace.variable(index, "words", frame=-1)
    check(vector.get("kind") == "pointer" and vector.get("owns") and vector.get("count") == 3,
          "the vector is %r" % vector)
    shown = trace.objects(index)
    elements = sorted((o.get("index"), word_of(o)) for o in shown
                      if o.get("array") == vector["to"] and "frame" not in o)
    check(elements == [(0, "one"), (1, "two"), (2, "three")], "its elements are %r" % elements)
    check(len(shown) == 3, "%d objects, the temporaries not gone" % len(shown))
    for line in ("push_back(Word(\"two\"))", "push_back(Word(\"three\"))"):
        (at,) = [i for i in trace.at(trace.line(line))]
        left = [o for o in trace.objects(at) if "frame" in o]
        check(not left, "before %s, the temporaries %r are still there" % (line, left))


def owned_list(name, owner):
    """A list held by smart pointers: each pointer says it owns, the nodes are the list, each
    node made at a step of its own, inside its own line's call; the frees at the closing brace
    each a step."""
    trace = Trace(name)
    words = ["one", "two", "three"]
    ends_with(trace, words)
    index = built(trace, words)
    head = trace.variable(index, "head", frame=-1)
    check(head.get("owns"), "head is %r, not said to own" % head)
    links = [f for o in trace.objects(index) for f in o["fields"] if f.get("kind") == "pointer"]
    check(len(links) == 3 and all(f.get("owns") for f in links), "the links are %r" % links)
    made = [step["frames"][1]["line"] for step in trace.steps
            if step["frames"][0]["function"] == "Word::Word"]
    lines = [trace.line("%s<Word>(\"%s\")" % (owner, word)) for word in words]
    check(sorted(set(made)) == lines, "the constructions run in the lines %r, not %r"
          % (made, lines))
    freed = []
    for step in range(len(trace.steps)):
        now = {o["address"] for o in trace.objects(step) if o.get("freed")}
        freed.append(len(now))
    check(freed[-1] == 3 and sorted(set(freed)) == [0, 1, 2, 3],
          "the frees are not a step each: %r" % freed)


def unique_list():
    owned_list("unique", "make_unique")


def shared_list():
    trace = Trace("shared")
    last = trace.variable(len(trace.steps) - 1, "last", frame=-1)
    check(last.get("owns") and last.get("to"), "last is %r" % last)
    owned_list("shared", "make_shared")


def returned_list():
    """Where a function returns, the step says what: build's pointer, the list's first node."""
    trace = Trace("build")
    words = ["one", "two", "three"]
    ends_with(trace, words)
    returns = [(i, r) for i, step in enumerate(trace.steps) for r in step.get("returned", [])
               if r["function"] == "build"]
    check(len(returns) == 1, "build returns at %r" % returns)
    index, call = returns[0]
    nodes = {o["address"]: o for o in trace.objects(index)}
    value = call.get("value", {})
    check(value.get("kind") == "pointer" and word_of(nodes[value["to"]]) == "one",
          "build returned %r" % value)
    check(trace.steps[index - 1]["frames"][0]["function"] == "build"
          and trace.steps[index]["frames"][0]["function"] == "main",
          "the return is not said at the step back in main")
    release = [r for step in trace.steps for r in step.get("returned", [])
               if r["function"] == "release"]
    check(len(release) == 1 and "value" not in release[0], "release returns %r" % release)


def many_nodes():
    trace = Trace("many")
    words = [chr(c) for c in range(ord("a"), ord("z") + 1)]
    ends_with(trace, words)
    built(trace, words)


def failure_is_said():
    """Where there is nothing to trace, the command fails, saying why, and leaves no trace."""
    with tempfile.TemporaryDirectory() as directory:
        missing = Path(directory) / "no-such-program"
        run = subprocess.run(
            [sys.executable, str(HERE / "run-trace.py"), os.environ["WALKTHROUGH_SETTINGS"],
             str(missing), str(HERE.parent), directory],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
        print(run.stdout + run.stderr, end="")
        check(run.returncode == 1, "the trace of no program exited %d" % run.returncode)
        check(run.stderr.startswith("walkthrough: "), "it says %r" % run.stderr)
        check(not (Path(directory) / "trace.json").exists(), "it left a trace.json")


# ---- The box and its limits ----


def settings():
    return json.loads(Path(os.environ["WALKTHROUGH_SETTINGS"]).read_text(encoding="utf-8"))


def run_trace(name, directory, *options, prefix=(), signal_after=None):
    """run-trace.py on fixture name's program, into directory, with its run's temporary
    directory in directory/tmp: the finished command, and what it printed."""
    temporary = Path(directory) / "tmp"
    temporary.mkdir(exist_ok=True)
    os.chmod(directory, 0o755)  # as root, the box runs as nobody, who must reach the run's own
    command = [*prefix, sys.executable, str(HERE / "run-trace.py"),
               os.environ["WALKTHROUGH_SETTINGS"],
               str(Path(os.environ["WALKTHROUGH_FIXTURES"]) / name / "wordlist"),
               str(HERE.parent), str(directory), *options]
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


CASES = {case.__name__: case for case in [
    changed_word, sixth_word, tail_loop, for_cursor, inserted_in_middle, replaced_node, leak,
    recursion, no_line_skipped, null_dereference, use_after_free, never_set, double_delete,
    big_nodes, long_word, bytes_as_printed, bytes_on_i386, bytes_under_qemu, others_on_i386,
    read_input, no_input, endless_loop, time_limit, runaway_output, failure_is_said,
    node_on_stack, array_of_words, vector_of_words, unique_list, shared_list, returned_list,
    many_nodes, memory_limit,
    file_size_limit, process_limit, nothing_outlives, interrupted, handled_signal, threads_said,
    stack_overflow, killed_outright, checkout_out_of_reach, slow_start, no_box_here]}


def main():
    if sys.argv[1] == "--list":
        print("\n".join(CASES))
        return
    try:
        CASES[sys.argv[1]]()
    except Failure as failure:
        sys.exit("test_trace.py: %s: %s" % (sys.argv[1], failure))


if __name__ == "__main__":
    main()
