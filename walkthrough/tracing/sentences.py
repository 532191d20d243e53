# SPDX-License-Identifier: MIT
# What the trace says in words: memcheck's findings, how the run ended, the objects never freed,
# the output not kept. The tracer gathers the facts; this phrases them, with no gdb, so that a
# table of findings tests it.

import json
import os
import re

# Where memcheck says an address is, as it writes it: "... inside a block of size 5,000 alloc'd",
# its sizes grouped in thousands by commas.
IN_BLOCK = re.compile(r"is ([\d,]+) bytes inside a block of size ([\d,]+) (alloc'd|free'd)")
# How much of a word the sentences quote.
WORD_SAID = 40
# How many calls deep a run cut short is said to be (a recursion without end, most often).
DEEP = 100
# What the common signals mean, in words.
SIGNALS = {
    "SIGSEGV": "a read or write of memory the program may not touch",
    "SIGBUS": "a read or write of memory that is not there",
    "SIGFPE": "an arithmetic error, such as a division by zero",
    "SIGABRT": "the program aborted itself",
    "SIGILL": "an instruction the processor cannot run",
    "SIGPIPE": "a write to a pipe with no reader",
}


class TraceError(Exception):
    """What stops the trace before it has anything to show, said as what went wrong and how to
    mend it."""


def address_text(address):
    return "0x%x" % address


def object_named(node, address, freed):
    """The object node at address as the words name it: by its word, where it holds one."""
    if node is None:
        return "the memory at " + address_text(address)
    words = [field["value"] for field in node["fields"] if field.get("kind") == "string"]
    if not words:
        return "the %s at %s" % (node["type"], address_text(address))
    word = json.dumps(words[0][:WORD_SAID], ensure_ascii=False)
    if len(words[0]) > WORD_SAID:
        word = word[:-1] + "\u2026"  # cut: its quotes left open, as the page draws it
    return "the node %s %s" % ("that held" if freed else "holding", word)


def implicit_member(code, function):
    """A member function of a class at code, the line of the class's head, where the compiler
    writes those it makes (a destructor, a copy): in words, or None."""
    parts = re.sub(r"\(.*\)( const)?$", "", function).split("::")
    if len(parts) < 2:
        return None
    name, owner = parts[-1], parts[-2].split("<")[0]
    if not re.match(r"\s*(class|struct)\s+%s\b" % re.escape(owner), code):
        return None
    if name == "~" + owner:
        return "the destructor of " + owner
    if name == owner:
        return "a constructor of " + owner
    if name == "operator=":
        return "the assignment operator of " + owner
    return "%s::%s" % (owner, name)


class Findings:
    """memcheck's findings, as the trace records and says them. own_path gives the project's
    name of a source file (or None), sources each such file's lines, and named the words for the
    object at an address."""

    def __init__(self, own_path, sources, named):
        self.own_path = own_path
        self.sources = sources
        self.named = named

    def own_place(self, stack):
        """The newest frame of a memcheck stack that is in the project's own source, as
        (file, line, function, member), or None. Where that frame is a member the compiler wrote
        (an implicit destructor, at its class's line), it is the line that called it, and member
        names it; member is None otherwise."""
        member = implicit = None
        for frame in stack.findall("frame"):
            directory, name, line = (frame.findtext(tag) for tag in ("dir", "file", "line"))
            if not (name and line):
                continue
            # memcheck joins the directory of the compile to the file's name as it was given,
            # which with the paths mapped to "." is neither: a file of the run's, by its name.
            own = self.own_path(os.path.join(directory or "", name))
            if own is None:
                named = [known for known in self.sources if os.path.basename(known) == name]
                own = named[0] if len(named) == 1 else None
            if own is None:
                continue
            function = frame.findtext("fn") or "?"
            if member is None:
                member = implicit_member(self.sources[own][int(line) - 1], function)
                if member is not None:
                    implicit = own, int(line), function, None
                    continue
            return own, int(line), function, member
        return implicit

    def error_of(self, element):
        """A memcheck error (its XML element) as the trace records it, with what it means in
        words."""
        stacks = element.findall("stack")
        place = self.own_place(stacks[0]) if stacks else None
        what = element.findtext("what") or element.findtext("xwhat/text") or ""
        kind = element.findtext("kind") or ""
        auxwhat = element.findtext("auxwhat") or ""
        error = {"kind": kind, "what": what}
        where = "the program"
        if place is not None:
            error.update({"file": place[0], "line": place[1], "function": place[2]})
            where = "line %d of %s" % (place[1], place[0])
            if place[3] is not None:
                error["member"] = place[3]
                where += ", in %s it called," % place[3]
        verb = {"InvalidRead": "read", "InvalidWrite": "wrote"}.get(kind)
        block = IN_BLOCK.search(auxwhat)
        freed_at = self.own_place(stacks[1]) if block and block[3] == "free'd" and \
            len(stacks) > 1 else None
        if freed_at is not None:
            error["freed_at"] = {"file": freed_at[0], "line": freed_at[1]}
        address = re.search(r"Address (0x[0-9a-f]+)", auxwhat)
        if verb and block and block[3] == "free'd":
            said = "%s %s memory that had been freed" % (where, verb)
            if freed_at is not None:
                said += ", by line %d" % freed_at[1]
        elif verb:
            if address and int(address[1], 16) < 4096:
                said = "%s %s through a null pointer" % (where, verb)
            else:
                said = "%s %s memory that is not the program's (%s)" % (where, verb, auxwhat)
        elif kind == "UninitCondition":
            said = "%s decided what to do on a value that was never set" % where
        elif kind.startswith("Uninit") or kind.startswith("SysParam"):
            said = "%s used a value that was never set" % where
        elif kind == "InvalidFree" and block and block[3] == "free'd":
            start = int(address[1], 16) - int(block[1].replace(",", "")) if address else None
            said = "%s frees %s again: it was freed already" % (
                where, self.named(start) if start is not None else "memory")
            if freed_at is not None:
                said += ", by line %d" % freed_at[1]
        elif kind in ("InvalidFree", "MismatchedFree"):
            said = "%s freed memory it may not free (%s)" % (where, what)
        else:
            said = "%s: %s" % (where, what)
        error["said"] = said[0].upper() + said[1:] + "."
        return error

    def errors_of(self, elements):
        """The errors of memcheck's elements, each said once (a line that reads a freed word
        reads both its length and its characters). Leaks are told from the objects at the
        end."""
        errors = []
        for element in elements:
            if (element.findtext("kind") or "").startswith("Leak_"):
                continue
            error = self.error_of(element)
            if all(error["said"] != earlier["said"] for earlier in errors):
                errors.append(error)
        return errors


def never_freed_said(names):
    """The objects still allocated at the program's exit, by their names."""
    return "%d of the program's objects %s never freed: %s." % (
        len(names), "was" if len(names) == 1 else "were", ", ".join(names))


# What runs the program, as the words name it where it ended first: valgrind, or qemu (qemu.py).
VALGRIND_RUNS_IT = "valgrind, which runs the program under memcheck,"


def unchecked_said(architecture):
    """A run that nothing checked: what it cannot tell."""
    return ("This run was not under memcheck: qemu runs %s's code, and memcheck cannot. Reads "
            "and writes of memory freed or never allocated, values never set and a node freed "
            "twice were not looked for, so none is said; the blocks never freed are known from "
            "the program's own calls of new and delete." % architecture)


def kept_said(stream, kept, dropped):
    """An output stream that outran what the trace keeps."""
    return "the page keeps the first %d bytes of standard %s; %d more were written" % (
        kept, {"stdout": "output", "stderr": "error"}[stream], dropped)


def threads_said(count, names):
    """The threads the program ran besides main's: how many, and those placed, by name."""
    if not count:
        return ""
    return ("Besides main's, the program ran %d thread%s%s; only main's thread is stepped."
            % (count, "" if count == 1 else "s", ": " + ", ".join(names) if names else ""))


def end_said(how, facts):
    """How the run ended, in words, from the facts the tracer gathered: steps (how many), last
    (the newest frame of the last step, or None), frames (its frames' functions, newest first),
    and, as the end asks, status, signal, meaning, overflowed, stack, limit, seconds, death,
    and limits (the limits reached, in words)."""
    last = facts["last"]
    at = " at line %d of %s, in %s" % (last["line"], last["file"], last["function"]) \
        if last else ""
    steps = facts["steps"]
    if how == "exit":
        said = "The program ended with exit status %d." % facts["status"]
    elif how == "stack":
        said = ("The program overflowed its stack%s (%s), after %d steps: its calls went deeper "
                "than its stack's %s, and memcheck could not grow it."
                % (at, facts["signal"], steps, facts["stack"]))
    elif how == "signal":
        meaning = facts.get("meaning")
        said = "The program was stopped by %s%s%s, after %d steps." % (
            facts["signal"], " (%s)" % meaning if meaning else "", at, steps)
    elif how == "steps":
        said = ("The run was cut here, at step %d%s: the walkthrough takes at most %d steps "
                "(WORDLIST_WALKTHROUGH_STEPS), and the program had not ended."
                % (steps, at, facts["limit"]))
    elif how == "time":
        said = ("The run was cut after %g seconds (WORDLIST_WALKTHROUGH_SECONDS), in the line "
                "after step %d, which had not ended; the program had not ended."
                % (facts["seconds"], steps))
    elif how == "valgrind":
        tool = facts.get("tool", VALGRIND_RUNS_IT)
        said = "%s%s ended after step %d, before the program did: %s." % (
            tool[0].upper(), tool[1:], steps, facts["death"])
    else:
        said = "The program was killed (%s)." % how
    frames = facts["frames"]
    if how in ("steps", "time") and len(frames) >= DEEP:
        said += " By then its calls went %d deep, the newest in %s." % (len(frames), frames[0])
    return said + "".join(" " + words for words in facts["limits"] if words)
