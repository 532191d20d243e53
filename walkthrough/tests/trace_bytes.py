# SPDX-License-Identifier: MIT
# The cases of an object's bytes: its layout, bytes and never-set bytes as gdb and memcheck read
# them, against what the bytes fixture prints of itself, on this machine, on i386 and on s390x;
# and main.cpp's run on s390x against x86-64's.

import json
import os
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

import model
from trace_lists import array_of_words, uncounted_array
from trace_streams import read_input
from traces import RUN_TRACE, SOURCE, WALKTHROUGH, Trace, check, word_of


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
        if machine["memcheck"]:
            check("set" in shown and all(shown["set"][at] == "0" for at in padding),
                  "the padding is not marked never set: %r" % shown.get("set"))
        else:  # nothing knows which bytes were set, and nothing says so
            check("set" not in shown, "bytes said never set without memcheck: %r" % shown)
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
    source = (WALKTHROUGH / "fixtures" / "bytes.cpp").read_text(encoding="utf-8").splitlines()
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
             "set debuginfod enabled off", "-x", str(WALKTHROUGH / "tracing" / "memory.py"),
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


def bytes_on_s390x():
    """The same fixture built for s390x and traced under qemu-user's gdb stub by the tracer:
    big-endian, 8-byte pointers, its own sizes and offsets against what it prints of itself
    there, and no byte said never set, nothing having checked them."""
    trace = Trace("bytes", Path(os.environ["WALKTHROUGH_FIXTURES"]) / "bytes" / "s390x")
    machine = trace.data["machine"]
    check(not machine["memcheck"] and machine["order"] == "big" and machine["pointer"] == 8,
          "the machine is %r" % machine)
    check(trace.end["how"] == "exit" and trace.end["status"] == 0 and not trace.errors(),
          "the run ended %r, with findings %r" % (trace.end, trace.errors()))
    check(not any("set" in o or "block_set" in f for o in trace.data["objects"]
                  for f in o["fields"]), "bytes said never set without memcheck")
    check_bytes(trace)


def main_on_s390x():
    """main.cpp built for s390x, traced beside x86-64's by the command: it says it made both and
    that s390x's was not under memcheck; s390x's run has x86-64's steps, at the same lines and
    frames, the same output and the same words in its nodes, each node freed as on x86-64, and
    its nodes' pointers are written most significant byte first."""
    build = Path(os.environ["WALKTHROUGH_BUILD"]) / "walkthrough"
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o755)  # as root, the box runs as nobody
        run = subprocess.run(
            [sys.executable, str(RUN_TRACE), os.environ["WALKTHROUGH_SETTINGS"],
             str(build / "wordlist"), str(SOURCE), directory,
             "--architecture=s390x=%s" % (build / "s390x" / "wordlist")],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120, check=False)
        said = run.stdout.splitlines()
        check(run.returncode == 0 and "walkthrough: the page shows the runs on amd64, s390x" in said
              and any(line.startswith("walkthrough: on s390x: This run was not under memcheck")
                      for line in said), "the command said:\n%s" % (run.stdout + run.stderr))
        amd64 = model.Trace.load(Path(directory) / "trace.json")
        s390x = model.Trace.load(Path(directory) / "s390x" / "trace.json")
    machine = s390x.data["machine"]
    check(machine["order"] == "big" and machine["pointer"] == 8 and not machine["memcheck"],
          "the machine is %r" % machine)

    def where(trace):
        return [[(f["file"], f["line"], f["function"]) for f in step["frames"]]
                for step in trace.steps]

    check(where(s390x) == where(amd64), "the runs' steps differ: %d steps against %d"
          % (len(s390x.steps), len(amd64.steps)))
    check(s390x.end == dict(amd64.end, unchecked_said=s390x.end.get("unchecked_said")),
          "s390x's run ended %r, x86-64's %r" % (s390x.end, amd64.end))
    for index in range(len(amd64.steps)):
        shown = [[(word_of(o), o.get("freed", False)) for o in trace.objects(index)]
                 for trace in (amd64, s390x)]
        check(shown[0] == shown[1], "step %d: x86-64's nodes %r, s390x's %r"
              % (index + 1, shown[0], shown[1]))
        check(amd64.output(index) == s390x.output(index), "step %d: the output differs"
              % (index + 1))
    linked = [o for o in s390x.data["objects"] if "bytes" in o and any(
        f["name"] == "next" and f.get("to") for f in o["fields"])]
    check(linked, "no node of s390x's run points at another")
    for node in linked:
        (layout_field,) = [f for f in s390x.data["layouts"][node["layout"]]["fields"]
                           if f["name"] == "next"]
        (field,) = [f for f in node["fields"] if f["name"] == "next"]
        offset = layout_field["offset"]
        held = bytes.fromhex(node["bytes"])[offset : offset + 8]
        check(int.from_bytes(held, "big") == int(field["to"], 16),
              "next's bytes %s are not %s most significant first" % (held.hex(), field["to"]))


def others_on_i386():
    """The array, plain and input fixtures' runs on i386 as on amd64: new[]'s count, a size_t
    before its elements, the number of elements without one, and the C library's FILE, read at
    i386's widths."""
    for name, case in (("array", array_of_words), ("plain", uncounted_array),
                       ("input", read_input)):
        trace = Trace(name, Path(os.environ["WALKTHROUGH_FIXTURES"]) / name / "i386")
        check(trace.data["machine"]["pointer"] == 4,
              "%s's run is %r" % (name, trace.data["machine"]))
        case(trace)


def uncounted_on_s390x():
    """The plain fixture's run on s390x, under qemu, as on amd64: the number of elements new[]
    made without a count, from the block the program's own allocation function made, each in the
    block by index (which of them are not yet made while new[] runs is not told without
    memcheck)."""
    trace = Trace("plain", Path(os.environ["WALKTHROUGH_FIXTURES"]) / "plain" / "s390x")
    check(not trace.data["machine"]["memcheck"], "s390x's run is %r" % trace.data["machine"])
    uncounted_array(trace)


CASES = [bytes_as_printed, bytes_on_i386, bytes_under_qemu, bytes_on_s390x, main_on_s390x,
         others_on_i386, uncounted_on_s390x]
