# SPDX-License-Identifier: MIT
# Reading the program's values as the page shows them: scalars, pointers, strings, the smart
# pointers and vectors of the library, and each frame's variables. Each class object a value
# points at (or, in a frame, is) is found, for objects.py to read.

import codecs
import re

import gdb

import memory
from sentences import address_text

# How much of a string is read: more than any word, less than a leftover length could ask for.
STRING_LIMIT = 4096
# The types whose bytes tell whether they were ever set: the others are read as their members.
SCALARS = (gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_INT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR,
           gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_ENUM)


class Pointer(dict):
    """A pointer's entry, which knows the type it points at (not written into the trace): of the
    objects at one address, an object and its first member, it tells which it points at."""

    def __init__(self, entry, target):
        super().__init__(entry)
        self.target = target


def named(name, entry):
    """entry with its name first, a Pointer still."""
    shown = {"name": name}
    shown.update(entry)
    return Pointer(shown, entry.target) if isinstance(entry, Pointer) else shown


class Values:
    """One step's reading of values: objects holds what the run has shown of its objects
    (objects.py), memcheck answers which bytes were set and where blocks are."""

    def __init__(self, objects, memcheck):
        self.objects = objects
        self.memcheck = memcheck
        self.found = []  # the objects reached, as (address, type), in the order they were found
        self.elements = {}  # an address: (its array's first element, its index), this step
        self.building = set()  # the objects whose constructor is running, as (address, type)
        # The elements of arrays, and members of objects, being made that are not made yet.
        self.unmade = set()

    def never_set(self, value):
        """A scalar or pointer none of whose bytes the program ever set."""
        if value.address is None:
            return False
        bits = self.memcheck.vbits(int(value.address), value.type.sizeof)
        return bits is not None and not any(bits)

    def string_of(self, value, owner_start, owner_end):
        """A string-like value (one whose printer's hint is "string"), as its text and where its
        characters are: inside the owner's own bytes, on the free store, or elsewhere."""
        printer = gdb.default_visualizer(value)
        shown = printer.to_string()
        if hasattr(shown, "address") and hasattr(shown, "length"):  # a gdb.LazyString
            address = int(shown.address)
            count = min(shown.length, STRING_LIMIT)
            # gdb 16 refuses to read no bytes, as an empty string's are.
            data = bytes(gdb.selected_inferior().read_memory(address, count)) if count else b""
            return self.text_at(address, data, shown.length, owner_start, owner_end)
        return {"kind": "string", "value": str(shown), "chars": "unknown"}

    def text_at(self, address, data, length, owner_start, owner_end):
        """A string's entry: its first bytes data, at address, of length in all (None: more,
        not counted), and where its characters are: inside the owner's own bytes, on the free
        store, or elsewhere."""
        cut = length is None or length > len(data)
        # A character cut in two at the limit is left out rather than shown as a wrong one.
        decoded = codecs.getincrementaldecoder("utf-8")(errors="replace").decode(
            data, final=not cut)
        entry = {"kind": "string", "value": decoded, "chars": "elsewhere",
                 "at": address_text(address)}
        if owner_start <= address < owner_end:
            entry["chars"] = "inside"
        else:
            state, _, size = self.memcheck.location(address)
            if state is not None:
                entry.update(chars="heap", block=size)
        if cut:
            entry["length"] = length
        return entry

    def c_string(self, address):
        """The C string at address, read a page at a time up to its terminating zero or
        STRING_LIMIT bytes: its first bytes, and its length where that is known (None where the
        limit was reached first)."""
        inferior = gdb.selected_inferior()
        data = b""
        while len(data) <= STRING_LIMIT:
            at = address + len(data)
            chunk = bytes(inferior.read_memory(at, 4096 - at % 4096))  # within one page
            end = chunk.find(b"\0")
            if end >= 0:
                data += chunk[:end]
                # Longer than the limit is said so, wherever its pages happen to end.
                return data[:STRING_LIMIT], len(data) if len(data) <= STRING_LIMIT else None
            data += chunk
        return data[:STRING_LIMIT], None

    def describe(self, value, owner_start, owner_end, bits=None, in_frame=False):
        """A value as the page shows it; the class object a pointer points at is found. bits,
        where given, says which of its bytes were ever set; otherwise memcheck is asked. A
        variable (in_frame) that is a class object, or an array of them, is an object of its
        frame's, found too."""
        kind = value.type.strip_typedefs()
        printer = gdb.default_visualizer(value)
        hint = printer.display_hint() if hasattr(printer, "display_hint") else None
        if hint == "string":
            return self.string_of(value, owner_start, owner_end)
        owned = owned_pointer(value)
        if owned is not None:
            entry = self.describe(owned, owner_start, owner_end)
            if entry.get("kind") == "pointer":
                entry["owns"] = True
            return entry
        if hint == "array" and kind.code == gdb.TYPE_CODE_STRUCT:
            elements = vector_elements(value, printer)
            if elements is not None:
                return self.owned_elements(elements)
        if not in_frame and value.address is not None and printer is None:
            if kind.code == gdb.TYPE_CODE_STRUCT and self.objects.own_type(kind):
                return self.nested(value, kind, owner_start, owner_end, bits)
            element = kind.target().strip_typedefs() if kind.code == gdb.TYPE_CODE_ARRAY \
                else None
            if element is not None and element.code == gdb.TYPE_CODE_STRUCT and \
                    self.objects.own_type(element) and element.sizeof:
                return self.nested_array(value, kind, element, owner_start, owner_end, bits)
        if in_frame and value.address is not None:
            own = self.objects.own_type
            if kind.code == gdb.TYPE_CODE_STRUCT and printer is None and own(kind):
                self.found.append((int(value.address), value.type.unqualified()))
                return {"kind": "object", "at": address_text(int(value.address))}
            element = kind.target().strip_typedefs() if kind.code == gdb.TYPE_CODE_ARRAY \
                else None
            if element is not None and element.code == gdb.TYPE_CODE_STRUCT \
                    and gdb.default_visualizer(value[0]) is None and own(element):
                start = int(value.address)
                addresses = [start + i * element.sizeof
                             for i in range(kind.sizeof // max(element.sizeof, 1))]
                for index, address in enumerate(addresses):
                    self.found.append((address, kind.target().unqualified()))
                    self.elements[address] = (start, index)
                return {"kind": "array", "elements": [address_text(a) for a in addresses]}
        if kind.code in SCALARS:
            if (not any(bits)) if bits is not None else self.never_set(value):
                return {"set": False, "never": True}
        if kind.code == gdb.TYPE_CODE_PTR:
            target = kind.target().strip_typedefs()
            address = int(value)
            if target.unqualified().name == "char" and address != 0:  # a C string
                data, length = self.c_string(address)
                return self.text_at(address, data, length, owner_start, owner_end)
            if target.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
                if address != 0:  # the object itself, not the view a const pointer gives
                    self.found.append((address, kind.target().unqualified()))
                return Pointer({"kind": "pointer", "to": address_text(address) if address
                                else None}, str(target.unqualified()))
            return {"kind": "value", "value": address_text(address)}
        printed = str(value)
        return {"kind": "value", "value": printed if len(printed) <= 80 else printed[:77] + "..."}

    def fields_of(self, value, kind, owner_start, owner_end, bits):
        """The members of the object value, of type kind, each as describe() says it; bits says
        which of the object's bytes were ever set."""
        fields = []
        for field in memory.members(kind):
            if field.is_base_class:
                continue
            offset = field.bitpos // 8
            field_bits = bits[offset : offset + field.type.sizeof] if bits is not None else None
            try:
                entry = self.describe(value[field], owner_start, owner_end, field_bits)
            except (gdb.error, gdb.MemoryError, OverflowError):
                entry = {"kind": "value", "value": "(cannot be read)"}
            fields.append(named(field.name, entry))
        return fields

    def nested(self, value, kind, owner_start, owner_end, bits):
        """A member that is an object of a class of the program's own (a node holding a Word):
        drawn inside its owner, its members read as the owner's are; being made, or not made yet,
        where its owner is being made."""
        address = int(value.address)
        entry = {"kind": "nested", "type": str(kind), "at": address_text(address)}
        being_made = (address, str(kind)) in self.building
        if being_made or address in self.unmade:
            entry["building" if being_made else "unmade"] = True
            entry["fields"] = [{"name": field.name, "set": False}
                               for field in memory.members(kind) if not field.is_base_class]
            return entry
        entry["fields"] = self.fields_of(value, kind, owner_start, owner_end, bits)
        return entry

    def nested_array(self, value, kind, element, owner_start, owner_end, bits):
        """A member that is an array of objects of a class of the program's own: drawn inside its
        owner, its elements as nested objects, each named by its index."""
        size = element.sizeof
        fields = []
        for index in range(kind.sizeof // size):
            element_bits = bits[index * size : (index + 1) * size] if bits is not None else None
            fields.append(named("[%d]" % index, self.nested(value[index], element, owner_start,
                                                            owner_end, element_bits)))
        return {"kind": "nested", "type": str(kind), "at": address_text(int(value.address)),
                "fields": fields}

    def owned_elements(self, elements):
        """A container's elements (a std::vector of class objects), each an object in the
        container's block on the free store: the container drawn as a pointer that owns them."""
        if not elements:
            return {"kind": "pointer", "to": None, "owns": True, "count": 0}
        start = elements[0][0]
        for index, (address, kind) in enumerate(elements):
            self.found.append((address, kind))
            self.elements[address] = (start, index)
        return {"kind": "pointer", "to": address_text(start), "owns": True,
                "count": len(elements)}


    def variables(self, frame, number):
        """The frame's arguments and the locals in scope, with those whose declaration has not run
        yet marked as not set, and not read."""
        line = frame.find_sal().line
        block = frame.block()
        blocks = []
        while block is not None and not block.is_global and not block.is_static:
            blocks.append(block)
            if block.function is not None:
                break
            block = block.superblock
        symbols = []
        for block in reversed(blocks):
            # Names that begin with two underscores are the compiler's own (a destructor's
            # __in_chrg), not the program's.
            symbols.extend(
                sym
                for sym in block
                if (sym.is_argument or sym.is_variable) and not sym.name.startswith("__")
            )
        symbols.sort(key=lambda sym: (not sym.is_argument, sym.line))
        # A local's declaration has run once the run has been past its line in this scope: a
        # for loop's variable is set when its line comes round again.
        declared = self.objects.declared.setdefault(number, set())
        declared.intersection_update(sym.name for sym in symbols)
        shown = []
        for sym in symbols:
            entry = {"name": sym.name, "type": str(sym.type)}
            if line > sym.line:
                declared.add(sym.name)
            if not sym.is_argument and sym.name not in declared:
                try:
                    made = self.being_made(sym, frame)
                except (gdb.error, gdb.MemoryError):
                    made = None
                entry.update(made or {"set": False})
            else:
                try:
                    value = sym.value(frame)
                    if value.is_optimized_out:
                        entry.update({"kind": "value", "value": "(not kept by the compiler)"})
                    else:
                        start = int(value.address) if value.address is not None else 0
                        described = self.describe(value, start, start + value.type.sizeof,
                                                  in_frame=True)
                        merged = dict(entry, **described)
                        entry = Pointer(merged, described.target) \
                            if isinstance(described, Pointer) else merged
                except (gdb.error, gdb.MemoryError, OverflowError):
                    entry.update({"kind": "value", "value": "(cannot be read)"})
            shown.append(entry)
        return shown

    def being_made(self, sym, frame):
        """A local object, or array of objects, whose declaration is running, a constructor
        running in it: the object or array, its members or elements after the one being made not
        made yet (they are made in order); None for any other local."""
        kind = sym.type.strip_typedefs()
        if kind.code not in (gdb.TYPE_CODE_ARRAY, gdb.TYPE_CODE_STRUCT) or not self.building:
            return None
        value = sym.value(frame)
        if value.address is None:
            return None
        start = int(value.address)
        making = [at for at, _ in self.building if start <= at < start + kind.sizeof]
        if not making:
            return None
        entry = self.describe(value, start, start + kind.sizeof, in_frame=True)
        if entry.get("kind") == "array":
            size = kind.target().strip_typedefs().sizeof
            later = entry["elements"][(max(making) - start) // size + 1:]
            self.unmade.update(int(at, 16) for at in later)
        elif entry.get("kind") == "object":
            self.unmade.update(start + offset for offset, _, name in self.objects.parts_of(kind)
                               if "." not in name and start + offset > max(making))
        return entry


def owned_pointer(value):
    """The pointer a std::unique_ptr<T> or std::shared_ptr<T> holds, found as its one member of
    type T*, however deep among its members and bases (libstdc++'s _M_t or _M_ptr); or None for
    any other value."""
    kind = value.type.strip_typedefs()
    if kind.code != gdb.TYPE_CODE_STRUCT or not re.match(
            r"std::(__\w+::)?(unique_ptr|shared_ptr)<", kind.tag or kind.name or ""):
        return None
    target = kind.template_argument(0).strip_typedefs()

    def search(member, depth):
        member_type = member.type.strip_typedefs()
        if member_type.code == gdb.TYPE_CODE_PTR and \
                member_type.target().strip_typedefs() == target:
            return member
        if member_type.code == gdb.TYPE_CODE_STRUCT and depth < 8:
            for field in member_type.fields():
                if hasattr(field, "bitpos"):  # static members have none
                    held = search(member[field], depth + 1)
                    if held is not None:
                        return held
        return None

    return search(value, 0)


def vector_elements(value, printer):
    """A container of class objects (its printer an array's), as each element's address and
    type; None where its children are not objects in memory."""
    elements = []
    for _, child in printer.children():
        if not isinstance(child, gdb.Value) or child.address is None or \
                child.type.strip_typedefs().code != gdb.TYPE_CODE_STRUCT:
            return None
        elements.append((int(child.address), child.type))
        if len(elements) > 1000:
            return None
    return elements

