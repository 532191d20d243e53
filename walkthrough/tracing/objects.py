# SPDX-License-Identifier: MIT
# The objects the program's values reach, a step at a time: Objects keeps what the run has shown
# from step to step, and a Reading reads one step's objects, following their pointers. Nothing of
# the program is known in advance: the objects are those reachable from the frames' pointers to
# class objects, and their members are read as their types say.

import json
from typing import NamedTuple, Optional

import gdb

import memory
from sentences import address_text, object_named
from values import Pointer, Values

# How far apart two objects may be and still be read in one piece.
NEAR = 4096


class LastRead(NamedTuple):
    """An object as the last step that read it found it: its bytes, which of them were set
    (None: freed), and, where all it shows lies in its own bytes, what it showed."""

    data: bytes
    bits: Optional[list]
    type: Optional[str] = None
    fields: Optional[list] = None
    reached: Optional[list] = None  # the objects its pointers reach, as (address, type)


class Objects:
    """What the run has shown of its objects, from step to step, and each state an object was
    seen in, once, as the trace lists them."""

    def __init__(self, own_file):
        self.own_file = own_file  # the project's name of a symtab's file, or None
        self.nodes = {}  # address: what was last read of the object there
        self.kinds = {}  # address: the type of the object there
        self.freed = set()  # addresses of the objects whose block memcheck says is freed
        # An object's address: its allocated block, as (start, size, the function that allocated
        # it), or None.
        self.blocks = {}
        self.last_read = {}  # an object's address: its LastRead
        self.declared = {}  # a frame's id: the names of its locals whose declaration has run
        self.own_types = {}  # a class's name: whether the program's own source declares it
        self.part_types = {}  # a class's name: its members that are objects (parts_of)
        self.states = []  # each state an object was seen in, once
        self.state_indexes = {}  # an object's state, as JSON: its index in states

    def own_type(self, kind):
        """A class of the program's own source (not the library's, such as std::ifstream, whose
        members are its own business)."""
        name = kind.tag or kind.name
        if name is None:  # an anonymous struct's, which only its owner's type names
            return False
        if name not in self.own_types:
            try:
                symbol = gdb.lookup_symbol(name, domain=gdb.SYMBOL_STRUCT_DOMAIN)[0]
            except gdb.error:
                symbol = None
            self.own_types[name] = symbol is not None and symbol.symtab is not None and \
                self.own_file(symbol.symtab) is not None
        return self.own_types[name]

    def frames_left(self, live):
        """Forgets the declarations of the frames whose ids are not in live."""
        for number in list(self.declared):
            if number not in live:
                del self.declared[number]

    def step_states(self):
        """The step's objects, as indexes into states, each state added when first seen."""
        indexes = []
        for address, node in self.nodes.items():
            entry = dict(node, address=address_text(address))
            if address in self.freed:
                entry["freed"] = True
            key = json.dumps(entry, sort_keys=True)
            if key not in self.state_indexes:
                self.state_indexes[key] = len(self.states)
                self.states.append(entry)
            indexes.append(self.state_indexes[key])
        return indexes

    def regions(self):
        """Where the objects seen so far are, as (start, size), those near each other in one."""
        regions = []
        for start, size in sorted((address, self.kinds[address].sizeof)
                                  for address in self.nodes):
            if regions and start - sum(regions[-1]) < NEAR:
                regions[-1][1] = max(regions[-1][1], start + size - regions[-1][0])
            else:
                regions.append([start, size])
        return regions

    def parts_of(self, kind):
        """The members of an object of type kind that are objects of the program's own classes,
        however deep, as (offset, type, name), the name dotted for a member's member."""
        kind = kind.strip_typedefs()
        name = str(kind)
        if name not in self.part_types:
            parts = []
            for field in memory.members(kind) if kind.code == gdb.TYPE_CODE_STRUCT else []:
                member = field.type.strip_typedefs()
                # An array of them, each element by its index.
                count, names = 1, [field.name]
                if member.code == gdb.TYPE_CODE_ARRAY and member.target().sizeof:
                    count = member.sizeof // member.target().sizeof
                    member = member.target().strip_typedefs()
                    names = ["%s.[%d]" % (field.name, index) for index in range(count)]
                if field.is_base_class or member.code != gdb.TYPE_CODE_STRUCT or \
                        not self.own_type(member):
                    continue
                for index, name in enumerate(names):
                    offset = field.bitpos // 8 + index * member.sizeof
                    parts.append((offset, str(member), name))
                    parts.extend((offset + inner, part, "%s.%s" % (name, path))
                                 for inner, part, path in self.parts_of(member))
            self.part_types[name] = parts
        return self.part_types[name]

    def never_freed(self, memcheck):
        """At the program's exit: the addresses of the objects it made whose blocks are still
        allocated."""
        return [address for address in self.nodes if memcheck.block(address) == "alloc'd"]

    def named(self, address):
        """The object at address as the words name it."""
        return object_named(self.nodes.get(address), address, address in self.freed)



def held_alone(fields):
    """Whether what the fields show lies in their object's own bytes, so that it stands while
    those do: not a string whose characters are outside it, nor a container's elements."""
    return all(field.get("chars", "inside") == "inside" and "count" not in field and
               field.get("value") != "(cannot be read)" and
               held_alone(field.get("fields", [])) for field in fields)


class Reading(Values):
    """One step's reading: the frames' variables, and the objects they reach, each found (as its
    address and type) and then read, its own pointers followed in turn. extents are the step's
    frames' stack memory, as (low, high, frame id); building, the objects whose constructor is
    running."""

    def __init__(self, objects, memcheck, extents, building):
        super().__init__(objects, memcheck)
        self.extents = extents
        self.building = building
        self.parts = {}  # the step's objects' members that are objects (members_reached)
        # The memory of the objects seen so far, read at once, as (start, its bytes).
        self.memory = []
        for start, size in objects.regions():
            try:
                self.memory.append((start, bytes(gdb.selected_inferior().read_memory(start,
                                                                                     size))))
            except gdb.MemoryError:
                pass  # not all of it the program's: each object read alone

    def bytes_at(self, address, size):
        for start, data in self.memory:
            if start <= address and address + size <= start + len(data):
                return data[address - start : address - start + size]
        return bytes(gdb.selected_inferior().read_memory(address, size))

    def read_object(self, address, kind):
        """The object of type kind at address, its pointers to class objects found; or None
        where memcheck says its block is freed."""
        objects = self.objects
        node = {"type": str(kind.strip_typedefs()), "size": kind.sizeof}
        members = [
            field
            for field in kind.strip_typedefs().fields()
            if not field.is_base_class and hasattr(field, "bitpos")  # static ones have none
        ]
        try:
            data = self.bytes_at(address, kind.sizeof)
        except gdb.MemoryError:
            data = None  # nothing mapped there: memcheck, where there is one, says the same
        earlier = objects.last_read.get(address)
        if address in objects.freed and earlier is not None and earlier.data == data:
            # Freed, and its bytes as they were: freed still (memcheck holds freed blocks back
            # before it reuses them, and a new object would be written there).
            return None
        bits = self.memcheck.vbits(address, kind.sizeof) if data is not None else None
        if bits is None:
            if self.memcheck.block(address) == "free'd":
                objects.last_read[address] = LastRead(data, None)
                return None
            # Where a pointer points that the program may not read: the page says so, rather
            # than showing what happens to be there.
            node["unreadable"] = True
            node["fields"] = [{"name": field.name, "set": False} for field in members]
            return node
        if (address, node["type"]) in self.building:
            node["building"] = True
            node["fields"] = [{"name": field.name, "set": False} for field in members]
            return node
        if earlier is not None and (earlier.data, earlier.bits, earlier.type) == \
                (data, bits, node["type"]):
            # Its bytes, and which were set, as at the last step: what was read then stands.
            node["fields"] = earlier.fields
            node.update(memory.of_object(kind, data, bits, node["fields"], self.memcheck))
            self.found.extend(earlier.reached)
            return node
        first = len(self.found)
        value = gdb.Value(address).cast(kind.pointer()).dereference()
        node["fields"] = self.fields_of(value, kind.strip_typedefs(), address,
                                        address + kind.sizeof, bits)
        node.update(memory.of_object(kind, data, bits, node["fields"], self.memcheck))
        kept = held_alone(node["fields"])
        objects.last_read[address] = LastRead(data, bits, node["type"], node["fields"],
                                              self.found[first:]) if kept else LastRead(data, bits)
        return node

    def read_objects(self):
        """Every object found, and those that their pointer members reach; then those seen
        before and no longer reached, read again and marked so (a leak shows as that). An object
        whose block memcheck says is freed keeps what was last read of it, and its pointers are
        not followed; a block allocated again where one was freed holds a new object. An object
        on the stack is its frame's, shown while reached (its frame's variable, a pointer, a
        call's this) and its frame lives; one in a frame that has returned is gone, and not
        read."""
        objects = self.objects
        for address in [address for address in objects.nodes
                        if self.frame_of(address) != "heap"]:
            del objects.nodes[address]
        reached = set()  # (address, type): an object and its first member share an address
        read = {}  # an address: the type of the object read there at this step
        unreached = False
        next_found = 0
        while True:
            if next_found == len(self.found):
                if unreached:
                    break
                # Those seen before: read from here on as no longer reached.
                unreached = True
                self.found.extend((address, objects.kinds[address]) for address in objects.nodes
                                  if address not in read)
                continue
            address, kind = self.found[next_found]
            next_found += 1
            name = str(kind.strip_typedefs())
            if (address, name) in reached:
                continue
            reached.add((address, name))
            if address in read and (0, read[address]) not in \
                    [(offset, part) for offset, part, _ in objects.parts_of(kind)]:
                continue  # a member of the object read there, or another view of it
            read[address] = name
            frame = self.frame_of(address)
            if frame is None:
                continue
            node = self.unmade_node(kind) if address in self.unmade \
                else self.read_object(address, kind)
            if node is not None and frame != "heap":
                node["frame"] = frame
            elif node is not None and address not in self.elements:
                self.found.extend(self.array_around(address, kind))
            if node is not None and address in self.elements:
                first, index = self.elements[address]
                node.update(array=address_text(first), index=index)
            if node is None:
                if address not in objects.nodes:  # freed before it was ever seen
                    objects.nodes[address] = {
                        "type": str(kind.strip_typedefs()), "size": kind.sizeof,
                        "unreadable": True, "fields": []}
                    objects.kinds[address] = kind
                objects.freed.add(address)
                objects.blocks.pop(address, None)
                continue
            objects.freed.discard(address)
            objects.kinds[address] = kind
            if unreached and not self.inside_block(address, kind):
                node["unreached"] = True
            objects.nodes[address] = node
        self.parts = self.members_reached()

    def members_reached(self):
        """The step's objects' members that are objects themselves, as (address, type): (the
        owner's address, the member's name, dotted where it is a member's member). An object read
        alone that is such a member is its owner's (reached, the owner is), and goes."""
        objects = self.objects

        def parts_in(owners):
            return {(owner + offset, kind): (owner, path) for owner in owners
                    for offset, kind, path in objects.parts_of(objects.kinds[owner])}

        held = [address for (address, kind), (owner, _) in parts_in(objects.nodes).items()
                if address != owner and objects.nodes.get(address, {}).get("type") == kind]
        # The outermost owners' members, however deep.
        parts = parts_in([address for address in objects.nodes if address not in held])
        for address in held:
            owner = parts[(address, objects.nodes[address]["type"])][0]
            if not objects.nodes[address].get("unreached"):
                objects.nodes[owner].pop("unreached", None)
            del objects.nodes[address]
            del objects.kinds[address]
        return parts

    def annotated(self, entry):
        """entry, or, where a pointer in it points at a member of another object, a copy of it
        saying so: "in", that object's address, and "member", the member's name."""
        if isinstance(entry, Pointer) and entry["to"] is not None:
            part = self.parts.get((int(entry["to"], 16), entry.target))
            if part is None:
                return entry
            return Pointer(dict(entry, **{"in": address_text(part[0]), "member": part[1]}),
                           entry.target)
        if entry.get("kind") == "nested":
            fields = [self.annotated(field) for field in entry["fields"]]
            if any(new is not old for new, old in zip(fields, entry["fields"])):
                return dict(entry, fields=fields)
        return entry

    def annotate(self, lists):
        """The pointers of the step's objects, and of lists of entries (the frames' variables),
        made to say where they point at a member of another object."""
        if not self.parts:
            return
        for entries in lists:
            entries[:] = [self.annotated(entry) for entry in entries]
        for node in self.objects.nodes.values():
            node["fields"] = [self.annotated(field) for field in node["fields"]]

    @staticmethod
    def unmade_node(kind):
        """An element of an array being made that its constructor has not reached yet."""
        kind = kind.strip_typedefs()
        return {"type": str(kind), "size": kind.sizeof, "unmade": True,
                "fields": [{"name": field.name, "set": False} for field in memory.members(kind)
                           if not field.is_base_class]}

    def inside_block(self, address, kind):
        """An object on the free store that is not its block's own, nor an element of an array
        there: a member of an object in that block, made before the owner was reached (by new
        Pair{...}), not an object no longer reached."""
        extent = self.objects.blocks.get(address)
        return extent is not None and address not in self.elements and \
            (extent[0], extent[1]) != (address, kind.sizeof)

    def frame_of(self, address):
        """Where an address is: the id of the frame whose locals hold it, "heap" where it is in
        no frame's (on the free store, or elsewhere), None in a frame that has returned."""
        for low, high, number in self.extents:
            if low <= address < high:
                return number
        lowest = min((low for low, _, _ in self.extents), default=0)
        if lowest - (8 << 20) <= address < lowest:
            return None
        return "heap"

    def array_around(self, address, kind):
        """Where the object at address is an element of an array made by new[]: the other
        elements, each marked with its index. Its block holds the count that new[] keeps before
        the elements of a class with a destructor, then that many objects of its type; or, for a
        class without one, no count: the elements alone, as many as the block's size holds."""
        blocks = self.objects.blocks
        if address not in blocks:
            state, start, size, allocator = self.memcheck.block_of(address)
            blocks[address] = (start, size, allocator) if state == "alloc'd" else None
        extent = blocks[address]
        size = kind.sizeof
        if extent is None or size == 0 or extent[1] <= size:
            return []
        start, length, allocator = extent
        # The count is a size_t (a pointer's width), at the end of as many bytes as the larger of
        # its size and the type's alignment; without it, the elements begin the block, which
        # new[] made (not a block holding an object of another type, such as a struct of two of
        # them, nor a container's room).
        counted = memory.machine()["pointer"]
        first = start + max(counted, kind.alignof)
        count = (start + length - first) // size
        if not (first <= address and (address - first) % size == 0
                and (start + length - first) % size == 0 and count >= 2
                and int.from_bytes(bytes(gdb.selected_inferior().read_memory(
                    first - counted, counted)), memory.machine()["order"]) == count):
            first = start
            count = length // size
            if allocator != "operator new[]" or (address - start) % size or length % size:
                return []
        elements = [first + index * size for index in range(count)]
        for index, element in enumerate(elements):
            self.elements[element] = (first, index)
            blocks[element] = extent
        # While new[] makes them, in order, those after the one being made whose bytes were never
        # set are not made yet.
        making = [index for index, element in enumerate(elements)
                  if any(element <= at < element + size for at, _ in self.building)]
        for element in elements[max(making) + 1:] if making else []:
            bits = self.memcheck.vbits(element, size)
            if bits is not None and not any(bits):
                self.unmade.add(element)
        return [(element, kind) for element in elements if element != address]

