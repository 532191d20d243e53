# SPDX-License-Identifier: MIT
# Traces a program under gdb, a line at a time through the project's own source, into the JSON
# that the walkthrough page shows (its format is in docs/walkthrough.md). Loaded with
# `gdb -batch -nx -x trace.py`, it adds the command
#   walkthrough-trace PROGRAM SOURCE-DIR STDOUT-FILE TRACE-FILE STEP-LIMIT
# which runs PROGRAM with its standard output going to STDOUT-FILE and writes TRACE-FILE. Nothing
# of the program is known in advance: the objects it draws are those reachable from the frames'
# pointers to class objects, and their members are read as their types say.

import json
import os
import re
import shlex

import gdb

# The register that holds a function's first argument on entry, by gdb's name for the processor.
FIRST_ARGUMENT = {"i386:x86-64": "rdi", "aarch64": "x0"}
# The replaceable deallocation functions, as gdb names them; `delete` calls one of these.
DELETES = [
    "operator delete(void*)",
    "operator delete(void*, unsigned long)",
    "operator delete(void*, std::align_val_t)",
    "operator delete(void*, unsigned long, std::align_val_t)",
]
# How much of a string is read: more than any word, less than a leftover length could ask for.
STRING_LIMIT = 4096


class TraceError(Exception):
    """What stops the trace, said as what went wrong and how to mend it."""


def hexa(address):
    return "0x%x" % address


class Tracer:
    def __init__(self, program, source_dir, stdout_file, limit):
        self.program = program
        self.source_dir = os.path.realpath(source_dir)
        self.stdout_file = stdout_file
        self.limit = limit
        self.sources = {}  # file name as the trace gives it: its lines
        self.skipped = set()  # files gdb has been told to step over
        self.freed = []  # addresses the program's own delete freed, in order
        self.nodes = {}  # address: what was last read of the object there
        self.kinds = {}  # address: the type of the object there
        self.objects = []  # each state an object was seen in, once
        self.object_indexes = {}  # an object's state, as JSON: its index in objects
        self.exit_status = None
        self.stopped_by = None

    # ---- Where the program is ----

    def own_file(self, symtab):
        """The project's name for symtab's file (relative to the source directory), or None."""
        if symtab is None:
            return None
        name = symtab.filename
        path = os.path.realpath(os.path.join(self.source_dir, name))
        if os.path.commonpath([path, self.source_dir]) != self.source_dir:
            return None
        if not os.path.isfile(path):
            return None
        relative = os.path.relpath(path, self.source_dir)
        if relative not in self.sources:
            with open(path, encoding="utf-8") as source:
                self.sources[relative] = source.read().splitlines()
        return relative

    def own_frames(self):
        """The frames of the project's own code, newest first."""
        frames = []
        frame = gdb.newest_frame()
        while frame is not None:
            sal = frame.find_sal()
            if frame.function() is not None and self.own_file(sal.symtab) is not None:
                frames.append(frame)
            frame = frame.older()
        return frames

    def alive(self):
        return gdb.selected_inferior().pid != 0 and self.exit_status is None

    # ---- Stepping ----

    def step(self):
        """Runs to the start of the next line of the project's own source, stepping over the
        rest."""
        gdb.execute("step", to_string=True)
        while self.alive() and self.stopped_by is None:
            frame = gdb.newest_frame()
            sal = frame.find_sal()
            if self.own_file(sal.symtab) is not None:
                return
            # A header of the standard library, inlined into the program with its line numbers:
            # stepped over from now on, and left for the line that called it.
            if sal.symtab is not None and sal.symtab.filename not in self.skipped:
                self.skipped.add(sal.symtab.filename)
                gdb.execute("skip file " + sal.symtab.filename, to_string=True)
            gdb.execute("finish", to_string=True)
            if self.alive() and self.stopped_by is None:
                gdb.execute("step", to_string=True)

    # ---- Reading values ----

    def heap_ranges(self):
        pid = gdb.selected_inferior().pid
        ranges = []
        with open("/proc/%d/maps" % pid, encoding="ascii") as maps:
            for line in maps:
                fields = line.split()
                if len(fields) >= 6 and fields[5] == "[heap]":
                    start, end = (int(part, 16) for part in fields[0].split("-"))
                    ranges.append((start, end))
        return ranges

    def string_of(self, value, owner_start, owner_end):
        """A string-like value (one whose printer's hint is "string"), as its text and where its
        characters are: inside the owner's own bytes, on the free store, or elsewhere."""
        printer = gdb.default_visualizer(value)
        shown = printer.to_string()
        if hasattr(shown, "address") and hasattr(shown, "length"):  # a gdb.LazyString
            address = int(shown.address)
            length = min(shown.length, STRING_LIMIT)
            data = bytes(gdb.selected_inferior().read_memory(address, length))
            decoded = data.decode("utf-8", errors="replace")
            if owner_start <= address < owner_end:
                where = "inside"
            elif any(start <= address < end for start, end in self.heap_ranges()):
                where = "heap"
            else:
                where = "elsewhere"
            return {"kind": "string", "value": decoded, "chars": where, "at": hexa(address)}
        return {"kind": "string", "value": str(shown), "chars": "unknown"}

    def describe(self, value, owner_start, owner_end, found):
        """A value as the page shows it; a pointer to a class object adds its target to found."""
        kind = value.type.strip_typedefs()
        printer = gdb.default_visualizer(value)
        if printer is not None and hasattr(printer, "display_hint"):
            if printer.display_hint() == "string":
                return self.string_of(value, owner_start, owner_end)
        if kind.code == gdb.TYPE_CODE_PTR:
            target = kind.target().strip_typedefs()
            address = int(value)
            if target.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
                if address != 0:
                    found.append((address, kind.target()))
                return {"kind": "pointer", "to": hexa(address) if address else None}
            return {"kind": "value", "value": hexa(address)}
        printed = str(value)
        return {"kind": "value", "value": printed if len(printed) <= 80 else printed[:77] + "..."}

    def variables(self, frame, found):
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
        shown = []
        for sym in symbols:
            entry = {"name": sym.name, "type": str(sym.type)}
            if not sym.is_argument and line <= sym.line:
                entry["set"] = False
            else:
                value = sym.value(frame)
                start = int(value.address) if value.address is not None else 0
                try:
                    entry.update(self.describe(value, start, start + value.type.sizeof, found))
                except (gdb.MemoryError, OverflowError):
                    entry.update({"kind": "value", "value": "(cannot be read)"})
            shown.append(entry)
        return shown

    def constructing(self, frames):
        """The objects whose constructor is running: their members are not all set yet."""
        addresses = set()
        for frame in frames:
            name = frame.function().name
            parts = re.sub(r"\(.*\)$", "", name).split("::")
            if len(parts) >= 2 and parts[-1] == parts[-2].split("<")[0]:
                this = frame.read_var("this")
                addresses.add(int(this))
        return addresses

    def read_object(self, address, kind, building, more):
        """The object of type kind at address, its pointers to class objects added to more."""
        node = {"type": str(kind.strip_typedefs()), "size": kind.sizeof}
        members = [
            field
            for field in kind.strip_typedefs().fields()
            if not field.is_base_class and hasattr(field, "bitpos")  # static ones have none
        ]
        if address in building:
            node["building"] = True
            node["fields"] = [{"name": field.name, "set": False} for field in members]
            return node
        found = []
        try:
            value = gdb.Value(address).cast(kind.pointer()).dereference()
            node["fields"] = [
                dict(
                    {"name": field.name},
                    **self.describe(value[field], address, address + kind.sizeof, found),
                )
                for field in members
            ]
        except (gdb.MemoryError, OverflowError):
            # A pointer that was never set, pointing nowhere the program may read: the page says
            # so, rather than showing what it happens to point at.
            node["unreadable"] = True
            node["fields"] = [{"name": field.name, "set": False} for field in members]
            return node
        more.extend(found)
        return node

    def read_nodes(self, found, building):
        """Every object reached from found through pointer members; then those seen before, not
        freed but no longer reached, read again and marked so (a leak shows as that)."""
        reached = set()
        for starts, unreached in ((found, False), (None, True)):
            if starts is None:
                starts = [(address, self.kinds[address]) for address in self.nodes
                          if address not in reached and address not in self.freed]
            queue = list(starts)
            while queue:
                address, kind = queue.pop(0)
                if address in reached or address in self.freed:
                    continue  # a freed object is never read again: what was last read stands
                reached.add(address)
                self.kinds[address] = kind
                node = self.read_object(address, kind, building, queue)
                if unreached:
                    node["unreached"] = True
                self.nodes[address] = node

    # ---- The trace ----

    def record(self):
        frames = self.own_frames()
        found = []
        shown = []
        building = self.constructing(frames)
        for address in building:
            if address in self.freed:
                self.freed.remove(address)  # made anew where one was freed
        for frame in frames:
            sal = frame.find_sal()
            shown.append(
                {
                    "function": re.sub(r"\(.*\)$", "", frame.function().print_name),
                    "file": self.own_file(sal.symtab),
                    "line": sal.line,
                    "variables": self.variables(frame, found),
                }
            )
        self.read_nodes(found, building)
        objects = []
        for address, node in self.nodes.items():
            entry = dict(node, address=hexa(address))
            if address in self.freed:
                entry["freed"] = True
            objects.append(self.object_index(entry))
        with open(self.stdout_file, encoding="utf-8", errors="replace") as out:
            output = out.read()
        return {"frames": shown, "objects": objects, "output": output}

    def object_index(self, entry):
        """The index in the trace's objects of an object's state, added when first seen."""
        key = json.dumps(entry, sort_keys=True)
        if key not in self.object_indexes:
            self.object_indexes[key] = len(self.objects)
            self.objects.append(entry)
        return self.object_indexes[key]

    def on_delete(self):
        """At a deallocation function: the address it frees, where the program's own code called
        it (not the standard library's, freeing a string's characters)."""
        frame = gdb.newest_frame()
        caller = frame.older()
        if caller is None or self.own_file(caller.find_sal().symtab) is None:
            return
        register = FIRST_ARGUMENT[frame.architecture().name()]
        # As an address: the register reads as a signed number.
        self.freed.append(int(frame.read_register(register)) & (2**64 - 1))

    def run(self):
        tracer = self

        class Delete(gdb.Breakpoint):
            def stop(self):
                tracer.on_delete()
                return False  # the step goes on

        def exited(event):
            tracer.exit_status = getattr(event, "exit_code", None)
            if tracer.exit_status is None:
                tracer.exit_status = -1

        def stopped(event):
            if isinstance(event, gdb.SignalEvent):
                tracer.stopped_by = event.stop_signal

        gdb.events.exited.connect(exited)
        gdb.events.stop.connect(stopped)
        gdb.execute("file " + quote(self.program), to_string=True)
        gdb.execute("set pagination off")
        gdb.execute("set confirm off")
        gdb.execute("set print pretty off")
        gdb.execute("break main", to_string=True)
        # gdb starts the program through the shell, which makes the redirections.
        gdb.execute("run < /dev/null > " + shlex.quote(self.stdout_file), to_string=True)
        if self.stopped_by is not None or not self.alive():
            raise TraceError(
                "the program ended before main (%s): mend the program; `gdb %s` and `run` "
                "there show where" % (self.stopped_by or "exit status %s" % self.exit_status,
                                      self.program)
            )
        arch = gdb.newest_frame().architecture().name()
        if arch not in FIRST_ARGUMENT:
            raise TraceError(
                "the tracer does not know where %s passes a function's first argument; "
                "add it to FIRST_ARGUMENT in walkthrough/trace.py" % arch
            )
        for name in DELETES:
            try:
                function = gdb.parse_and_eval("'%s'" % name)
            except gdb.error:
                continue
            Delete("*" + hexa(int(function.address)), internal=True)
        steps = []
        while self.alive():
            if self.stopped_by is not None:
                frame = gdb.newest_frame()
                sal = frame.find_sal()
                where = "%s:%d" % (sal.symtab.filename, sal.line) if sal.symtab else "?"
                raise TraceError(
                    "the program was stopped by %s at %s (%s), after %d steps: mend the "
                    "program; `gdb %s` and `run` there show where"
                    % (self.stopped_by, where, frame.name(), len(steps), self.program)
                )
            if len(steps) >= self.limit:
                raise TraceError(
                    "the run did not end within %d steps; if it should take more, configure "
                    "with -DWORDLIST_WALKTHROUGH_STEPS=N (a larger N), or mend the program if "
                    "it loops" % self.limit
                )
            steps.append(self.record())
            self.step()
        return {
            "format": 1,
            "program": os.path.basename(self.program),
            "sources": self.sources,
            "exit": self.exit_status,
            "objects": self.objects,
            "steps": steps,
        }


def quote(path):
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


class TraceCommand(gdb.Command):
    """walkthrough-trace PROGRAM SOURCE-DIR STDOUT-FILE TRACE-FILE STEP-LIMIT"""

    def __init__(self):
        super().__init__("walkthrough-trace", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        program, source_dir, stdout_file, trace_file, limit = gdb.string_to_argv(argument)
        tracer = Tracer(program, source_dir, stdout_file, int(limit))
        try:
            trace = tracer.run()
        except TraceError as error:
            raise gdb.GdbError("walkthrough: " + str(error)) from None
        finally:
            if gdb.selected_inferior().pid != 0:
                gdb.execute("kill", to_string=True)
        with open(trace_file, "w", encoding="utf-8") as out:
            json.dump(trace, out, separators=(",", ":"), ensure_ascii=False)
            out.write("\n")


TraceCommand()
