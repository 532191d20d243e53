# SPDX-License-Identifier: MIT
# An object's bytes as the run holds them, and what they are made of, as gdb reads them for the
# architecture at hand: its size and alignment, each member's offset and size down to the scalars
# and pointers of its members' own members, the padding no member covers, the byte order and the
# pointer width. Nothing here is a table of ours: every figure is the debugging information's.
# Loaded by trace.py, inside gdb; loaded by gdb itself (-x memory.py), it adds the command
# walkthrough-bytes, which the tests run under qemu-user's gdb stub, where the tracer does not run.

import json
import re

import gdb

# How many bytes of a string's block on the free store are kept: a long word's first ones.
BLOCK_KEPT = 64
# How deep a member's own members are followed (a std::string's, three deep in libstdc++).
DEPTH = 6

_layouts = {}  # a type's name: its index in layouts
layouts = []  # each type's layout, once (the trace's "layouts")


_machine = {}  # what machine() found, once: a run's architecture stays its own


def machine():
    """The architecture gdb has the program for: its name, byte order and pointer width."""
    if _machine:
        return _machine
    said = gdb.execute("show endian", to_string=True)
    order = re.search(r"\b(big|little) endian", said)
    if order is None:
        raise gdb.GdbError("walkthrough: gdb does not say the byte order: " + said.strip())
    _machine.update(name=gdb.selected_inferior().architecture().name(), order=order[1],
                    pointer=gdb.lookup_type("void").pointer().sizeof)
    return _machine


def layout_of(kind):
    """The index in layouts of kind's layout: {"type", "size", "align", "fields"}, a field being
    {"name", "offset", "size", "type", "parts"}, parts its scalars, pointers and arrays, each
    {"name", "offset", "size"} (offsets from the object's start) with "pointer": true for a
    pointer. A union is one part, named by its members. The bytes no part covers are padding."""
    kind = kind.strip_typedefs()
    name = str(kind)
    if name not in _layouts:
        fields = []
        for field in members(kind):
            offset = field.bitpos // 8
            parts = []
            leaves(field.type, offset, field.name, parts, 0)
            fields.append({"name": field.name, "offset": offset, "size": field.type.sizeof,
                           "type": str(field.type), "parts": parts})
        _layouts[name] = len(layouts)
        layouts.append({"type": name, "size": kind.sizeof, "align": kind.alignof,
                        "fields": fields})
    return _layouts[name]


def members(kind):
    """kind's data members, its bases' first: static members have no bitpos."""
    return [field for field in kind.fields() if hasattr(field, "bitpos")]


def leaves(kind, offset, name, parts, depth):
    """Adds to parts the scalars, pointers and arrays that make up a member of type kind."""
    kind = kind.strip_typedefs()
    if kind.code == gdb.TYPE_CODE_STRUCT and depth < DEPTH:
        for field in members(kind):
            inner = name if field.is_base_class or not field.name else "%s.%s" % (name, field.name)
            leaves(field.type, offset + field.bitpos // 8, inner, parts, depth + 1)
        return
    if kind.sizeof == 0:
        return
    part = {"name": name, "offset": offset, "size": kind.sizeof}
    if kind.code == gdb.TYPE_CODE_UNION:
        part["name"] = "%s.{%s}" % (name, " | ".join(f.name or "?" for f in kind.fields()))
    elif kind.code == gdb.TYPE_CODE_PTR:
        part["pointer"] = True
    parts.append(part)


def bytes_of(address, size, bits):
    """The size bytes at address as the trace keeps them: "bytes", in hex; with "set", a "1" or
    "0" a byte, where memcheck says some were never set (bits, None without memcheck)."""
    data = bytes(gdb.selected_inferior().read_memory(address, size)) if size else b""
    return kept_bytes(data, bits)


def kept_bytes(data, bits):
    """Bytes as the trace keeps them: "bytes", in hex; with "set", a "1" or "0" a byte, where
    memcheck says some were never set (bits, None without memcheck)."""
    kept = {"bytes": data.hex()}
    if bits is not None and not all(bits):
        kept["set"] = "".join("1" if bit else "0" for bit in bits)
    return kept


def of_object(kind, data, bits, fields, memcheck):
    """What an object's entry gains: its layout, its bytes (data, as read), and for each string
    member whose characters are in a block on the free store, that block's first bytes."""
    entry = {"layout": layout_of(kind)}
    entry.update(kept_bytes(data, bits))
    for field in fields:
        if field.get("chars") == "heap":
            state, start, size = memcheck.location(int(field["at"], 16))
            if state == "alloc'd":
                kept = bytes_of(start, min(size, BLOCK_KEPT),
                                memcheck.vbits(start, min(size, BLOCK_KEPT)))
                field.update({"block_at": "0x%x" % start, "block_bytes": kept["bytes"]})
                if "set" in kept:
                    field["block_set"] = kept["set"]
    return entry


class BytesCommand(gdb.Command):
    """walkthrough-bytes EXPRESSION: the machine, and the layout and bytes of the class object
    that the pointer EXPRESSION points at, as a line of JSON (for a run without the tracer, such
    as one under qemu-user's gdb stub)."""

    def __init__(self):
        super().__init__("walkthrough-bytes", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        pointer = gdb.parse_and_eval(argument)
        kind = pointer.type.strip_typedefs().target()
        shown = {"machine": machine(), "address": "0x%x" % int(pointer),
                 "layout": layouts[layout_of(kind)]}
        shown.update(bytes_of(int(pointer), kind.strip_typedefs().sizeof, None))
        print(json.dumps(shown))


BytesCommand()
