# SPDX-License-Identifier: MIT
# Traces a program under gdb, a line at a time through the project's own source, into the JSON
# that the walkthrough page shows (its format is in docs/walkthrough.md). The program runs under
# valgrind's memcheck, which gdb steps through memcheck's gdbserver, so that at every step the
# tracer can ask memcheck which bytes were ever set, which blocks are allocated or freed, and what
# the program did wrong. Loaded with `gdb -batch -nx -x trace.py`, it adds the command
#   walkthrough-trace VALGRIND PROGRAM SOURCE-DIR TRACE-FILE STEP-LIMIT SECONDS INPUT RUN-DIR
# INPUT is the file the program reads as its standard input, or empty for none. RUN-DIR is the
# directory run-trace.py made for the run, which it shares with the run's box.
# Nothing of the program is known in advance: the objects it draws are those reachable from the
# frames' pointers to class objects, and their members are read as their types say.

import codecs
import json
import os
import re
import select
import signal
import stat
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

import gdb

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import box  # noqa: E402  (beside this file, which gdb loads by its path)
import memory  # noqa: E402

# How much of a string is read: more than any word, less than a leftover length could ask for.
STRING_LIMIT = 4096
# Where memcheck says an address is, as it writes it: "... inside a block of size 5,000 alloc'd",
# its sizes grouped in thousands by commas.
IN_BLOCK = re.compile(r"is ([\d,]+) bytes inside a block of size ([\d,]+) (alloc'd|free'd)")
# How much of a word the trace's own sentences quote.
WORD_SAID = 40
# How much of each output stream the trace keeps; the rest is counted, not kept.
OUTPUT_KEPT = 64 * 1024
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


class Capture:
    """One of the program's output streams, read from a pipe as it is written: the first
    OUTPUT_KEPT bytes kept, the rest counted."""

    def __init__(self):
        self.reader, self.writer = os.pipe()
        os.set_blocking(self.reader, False)
        self.kept = bytearray()
        self.total = 0
        self.taken = 0  # how much of kept the trace has taken
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self.lock = threading.Lock()
        self.closed = False
        self.thread = threading.Thread(target=self.drain_while_open, daemon=True)

    def start(self):
        os.close(self.writer)  # the program holds the only writer now
        self.thread.start()

    def drain_while_open(self):
        # The pipe is emptied while the program runs, so that a long write never blocks it.
        while not self.closed:
            select.select([self.reader], [], [], 0.1)
            self.drain()

    def drain(self):
        with self.lock:
            while not self.closed:
                try:
                    data = os.read(self.reader, 65536)
                except BlockingIOError:
                    return
                if not data:
                    self.closed = True
                    return
                self.kept += data[: max(0, OUTPUT_KEPT - len(self.kept))]
                self.total += len(data)

    def new_text(self):
        """What was written since the last call, as text; with the program stopped, all of it."""
        self.drain()
        with self.lock:
            data = bytes(self.kept[self.taken :])
            self.taken = len(self.kept)
        return self.decoder.decode(data)

    def close(self):
        self.drain()
        self.closed = True
        self.thread.join()
        os.close(self.reader)


class Input:
    """The program's standard input: a file, or none, which reads as empty. The program's
    descriptor 0 shares its offset with the tracer's own, which tells how far it has read."""

    # glibc's FILE (bits/types/struct_FILE.h): the int _flags, then the pointers _IO_read_ptr
    # and _IO_read_end, a pointer's width apart, the unread part of its buffer; and the flag its
    # reads set on meeting the end of the input.
    EOF_SEEN = 0x10

    def __init__(self, path):
        self.name = os.path.basename(path) if path else None
        self.descriptor = None
        self.text = ""
        self.size = 0
        if path:
            try:
                # Only a regular file's offset tells how far it was read (and a pipe's open
                # would wait for a writer).
                if not stat.S_ISREG(os.stat(path).st_mode):
                    raise TraceError("the standard input %s is not a regular file" % path)
                self.descriptor = os.open(path, os.O_RDONLY)
                self.size = os.fstat(self.descriptor).st_size
                # pread leaves the offset, the program's, where it is.
                self.text = os.pread(self.descriptor, OUTPUT_KEPT, 0).decode(
                    "utf-8", errors="replace")
            except OSError as error:
                raise TraceError("the standard input %s cannot be read (%s)"
                                 % (path, error.strerror)) from None
        self.stdin_file = None  # the address of the C library's stdin, once main is reached
        self.taken = 0
        self.ended = False

    def stdin(self):
        """What the program's descriptor 0 is."""
        return subprocess.DEVNULL if self.descriptor is None else self.descriptor

    def find_stdin(self):
        try:
            self.stdin_file = int(gdb.parse_and_eval("(long) stdin"))
        except gdb.error:
            self.stdin_file = None  # no C library's stdin to ask: the offset alone tells

    def news(self):
        """What the step tells of the input since the last: how much of it the program has taken
        (the offset, less what stdin's buffer holds unread), where that changed, and whether
        stdin met its end, where it first did."""
        offset = os.lseek(self.descriptor, 0, os.SEEK_CUR) if self.descriptor is not None else 0
        ended = False
        if self.stdin_file:
            width, order = memory.machine()["pointer"], memory.machine()["order"]
            data = bytes(gdb.selected_inferior().read_memory(self.stdin_file, 3 * width))
            flags = int.from_bytes(data[0:4], order)
            unread = int.from_bytes(data[2 * width :], order) - \
                int.from_bytes(data[width : 2 * width], order)
            offset -= max(0, min(unread, offset))
            ended = bool(flags & self.EOF_SEEN)
        news = {}
        if offset != self.taken:
            news["input_read"] = self.taken = offset
        if ended and not self.ended:
            news["input_end"] = self.ended = True
        return news

    def close(self):
        if self.descriptor is not None:
            os.close(self.descriptor)

    def shown(self):
        """The input as the trace records it."""
        shown = {"text": self.text, "size": self.size}
        if self.name:
            shown["file"] = self.name
        return shown


class Memcheck:
    """The program under valgrind's memcheck, reached through its gdbserver: in the run's box
    where there is one (box.py), and under its limits either way."""

    def __init__(self, valgrind, program, directory, stdin):
        self.xml_file = os.path.join(directory, "memcheck.xml")
        self.log_file = os.path.join(directory, "log")
        self.xml_read = 0
        self.xml_pending = ""
        self.stdout = Capture()
        self.stderr = Capture()
        self.run = box.read_run(directory)
        self.first_pid = None  # the box's first process, outside it; None without a box
        prefix = os.path.join(directory, "vgdb")  # its own, not shared with other valgrinds
        # LD_BIND_NOW: with lazy binding, each first call of a library function steps through
        # the dynamic linker, thousands of single steps.
        variables = {"LD_BIND_NOW": "1"}
        memcheck = [valgrind, "--tool=memcheck", "--vgdb=yes", "--vgdb-error=999999999",
                    "--vgdb-stop-at=startup", "--vgdb-prefix=" + prefix, "--xml=yes",
                    "--xml-file=" + self.xml_file, "--log-file=" + self.log_file,
                    "--leak-check=no", "--error-limit=no", "--child-silent-after-fork=yes",
                    self.run["program"]]
        info_reader, info_writer = os.pipe()
        try:
            self.process = subprocess.Popen(
                box.command(self.run, directory, memcheck, variables.items(), info_writer),
                stdin=stdin, stdout=self.stdout.writer, stderr=self.stderr.writer,
                env=dict(os.environ, **variables), start_new_session=True, pass_fds=[info_writer],
                user=box.box_user() if self.run["boxed"] else None,
                preexec_fn=box.die_with_parent)
            os.close(info_writer)
            if self.run["boxed"]:
                with os.fdopen(info_reader, encoding="utf-8") as info:
                    said = info.read()
                info_reader = None
                if not said:
                    raise TraceError("the box could not be made: " + self.box_said())
                self.first_pid = json.loads(said)["child-pid"]
        finally:
            if info_reader is not None:
                os.close(info_reader)
        self.stdout.start()
        self.stderr.start()
        self.directory = directory
        self.prefix = prefix

    def connect(self):
        """gdb's command that reaches memcheck's gdbserver through vgdb, once memcheck has made
        its FIFOs, which its pid (in the box, its pid there) names: vgdb waits a second at a time
        for FIFOs not yet made."""
        pid = None
        while pid is None and self.process.poll() is None:
            named = [re.match(r"vgdb-from-vgdb-to-(\d+)-", name)
                     for name in os.listdir(self.directory)]
            pid = next((int(match[1]) for match in named if match), None)
            if pid is None:
                time.sleep(0.01)
        relay = ["vgdb", "--wait=30", "--vgdb-prefix=" + self.prefix,
                 "--pid=%d" % (pid or self.process.pid)]
        if self.run["boxed"]:
            # vgdb in the box's process namespace, where memcheck's gdbserver sees its pid.
            relay = box.enter_command(self.run, self.first_pid, relay)
        return "target remote | " + " ".join(quote_for_shell(a) for a in relay)

    def box_said(self):
        self.process.wait()
        return "bwrap exited %d" % self.process.returncode

    def kill(self):
        """Ends the run and all it started: the box's first process takes every process of the
        box with it; without a box, valgrind's process group (its own session)."""
        if self.process.poll() is None:
            # Detached, memcheck could wait forever at its next error; it ignores SIGTERM.
            self.kill_box()
            try:
                # bwrap's own process reaps the first, and ends: nothing of the box is left.
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.process.wait()
        if self.first_pid is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)  # what the program forked
            except ProcessLookupError:
                pass
        self.stdout.close()
        self.stderr.close()

    def kill_box(self):
        """Kills the run at once, from any thread (the time limit's): kill() then waits."""
        try:
            if self.first_pid is not None:
                os.kill(self.first_pid, signal.SIGKILL)
            else:
                os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def connected(self):
        """Once gdb has reached memcheck: valgrind's own pid, outside the box, whose memory the
        limits are measured by."""
        self.valgrind_pid = self.process.pid  # prlimit runs valgrind in its own process
        self.peak = 0
        self.tasks = 0
        if self.first_pid is not None:
            self.valgrind_pid = next((pid for pid in proc_pids()
                                      if parent_of(pid) == self.first_pid), None)
        self.sample()

    def sample(self):
        """Notes the most address space valgrind has taken so far (VmPeak, in kB), and the most
        processes and threads the box has held, as its own /proc lists them (its first process,
        bwrap's, among them, as the kernel counts it; vgdb, in another user namespace, not)."""
        status = proc_status(self.valgrind_pid)
        if "VmPeak" in status:
            self.peak = max(self.peak, int(status["VmPeak"].split()[0]) * 1024)
        if self.first_pid is None or not status:
            return
        inside = "/proc/%d/root/proc" % self.valgrind_pid
        tasks = 0
        try:
            for name in os.listdir(inside):
                if name.isdigit():
                    with open(os.path.join(inside, name, "cmdline"), "rb") as command:
                        if command.read().startswith(b"vgdb\0"):
                            continue
                    tasks += int(proc_status(os.path.join(inside, name)).get("Threads", "0"))
        except OSError:
            return  # the box is ending
        self.tasks = max(self.tasks, tasks)

    def limits_reached(self):
        """The limits the run had reached as it ended, in words."""
        self.sample()
        limits = self.run["limits"]
        said = []
        allowed = limits["memory"] * box.LIMITS["memory"][2]
        # An allocation fails short of the limit by as much as it asked for, and memcheck takes
        # about as much again: within an eighth of it, the limit is what stopped it.
        if self.peak >= allowed - allowed // 8:
            said.append("Valgrind's memory, the program's with memcheck's, had reached %d MiB "
                        "by then, at the limit of %s: an allocation past it fails."
                        % (self.peak >> 20, box.limit_words("memory", limits["memory"])))
        if self.tasks >= limits["processes"]:
            said.append("It had %d processes and threads at once, the limit of %s: starting "
                        "another fails." % (self.tasks, box.limit_words("processes",
                                                                        limits["processes"])))
        return said

    def died(self):
        """Whether valgrind has ended on its own (its connection gone), waiting a little for it."""
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            return False
        return True

    def death(self):
        """How valgrind ended, in words, from its log and its status."""
        log = self.log()
        if "out of memory" in log:
            return "it ran out of memory at the limit of %s" % box.limit_words(
                "memory", self.run["limits"]["memory"])
        status = self.process.returncode
        if status is not None and status > 128 and self.first_pid is not None:
            status = -(status - 128)  # bwrap's status for a program killed by a signal
        if status is not None and status < 0:
            return "valgrind was killed by %s" % signal.Signals(-status).name
        lines = [line.split("== ", 1)[-1].strip() for line in log.splitlines()]
        lines = [line for line in lines if line]
        return "valgrind exited with status %s%s" % (
            status, " (its log ends: %s)" % lines[-1] if lines else "")

    def stack_size(self):
        found = re.search(r"main thread stack size used in this run was (\d+)", self.log())
        return "%d MiB" % (int(found[1]) >> 20) if found else "limit"

    def log(self):
        """What valgrind wrote to its log (not the XML): its own failures, a stack overflow."""
        try:
            with open(self.log_file, encoding="utf-8", errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    @staticmethod
    def monitor(command):
        return gdb.execute("monitor " + command, to_string=True)

    def vbits(self, address, size):
        """Which of the size bytes at address were ever set (a list of booleans), or None where
        any of them is not the program's to touch (freed, or never allocated)."""
        said = self.monitor("get_vbits %s %d" % (address_text(address), size))
        if "unaddressable" in said or "_" in said:
            return None
        digits = "".join(re.findall(r"\b[0-9a-f]{2,8}\b", said.split("Address")[0]))
        return [digits[i : i + 2] == "00" for i in range(0, 2 * size, 2)]

    def block(self, address):
        """Whether address is in a block that is allocated ("alloc'd"), freed ("free'd"), or
        neither (None)."""
        return self.location(address)[0]

    def location(self, address):
        """The block that address is inside: whether it is allocated ("alloc'd") or freed
        ("free'd"), where it starts and its size in bytes; (None, None, None) outside any."""
        said = self.monitor("v.info location " + address_text(address)).split("\n", 1)[0]
        match = IN_BLOCK.search(said)
        if match is None:
            return None, None, None
        offset, size = (int(number.replace(",", "")) for number in match.groups()[:2])
        return match[3], address - offset, size

    def new_errors(self):
        """The errors memcheck has reported since the last call, each as the element XML
        gives."""
        try:
            with open(self.xml_file, encoding="utf-8", errors="replace") as report:
                report.seek(self.xml_read)
                self.xml_pending += report.read()
                self.xml_read = report.tell()
        except FileNotFoundError:
            return []
        errors = []
        while "</error>" in self.xml_pending:
            end = self.xml_pending.index("</error>") + len("</error>")
            start = self.xml_pending.rfind("<error>", 0, end)
            errors.append(ElementTree.fromstring(self.xml_pending[start:end]))
            self.xml_pending = self.xml_pending[end:]
        return errors


def proc_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def proc_status(pid):
    """A process's /proc status (by its pid, or its directory), as its fields; empty where it is
    gone."""
    try:
        where = pid if isinstance(pid, str) else "/proc/%d" % pid
        with open(where + "/status", encoding="utf-8") as status:
            return dict(line.rstrip("\n").split(":\t", 1) for line in status if ":\t" in line)
    except (OSError, TypeError):
        return {}


def parent_of(pid):
    return int(proc_status(pid).get("PPid", "0"))


class Tracer:
    def __init__(self, valgrind, program, source_dir, limit, seconds, input_path):
        self.valgrind = valgrind
        self.program = program
        self.source_dir = os.path.realpath(source_dir)
        self.limit = limit
        self.seconds = seconds
        self.memcheck = None
        self.sources = {}  # file name as the trace gives it: its lines
        self.skipped = set()  # files gdb has been told to step over
        self.nodes = {}  # address: what was last read of the object there
        self.kinds = {}  # address: the type of the object there
        self.freed = set()  # addresses of the objects whose block memcheck says is freed
        self.blocks = {}  # an object's address: its allocated block, as (start, size), or None
        self.objects = []  # each state an object was seen in, once
        self.object_indexes = {}  # an object's state, as JSON: its index in objects
        self.frames = []  # the last step's frames, as (gdb.Frame, id)
        self.frame_count = 0
        self.declared = {}  # a frame's id: the names of its locals whose declaration has run
        self.elements = {}  # an address: (its array's first element, its index), this step
        self.extents = []  # this step's own frames' stack memory, as (low, high, frame id)
        self.ended = set()  # the ids of the frames whose call has returned
        self.returned = []  # what the calls that returned since the last step returned
        self.own_types = {}  # a class's name: whether the program's own source declares it
        self.exit_status = None
        self.stopped_by = None
        self.at_exit = False
        self.timed_out = False
        self.input = Input(input_path)

    # ---- Where the program is ----

    def own_path(self, name):
        """The project's name for a source file (relative to the source directory), or None."""
        path = os.path.realpath(os.path.join(self.source_dir, name))
        if os.path.commonpath([path, self.source_dir]) != self.source_dir:
            return None
        if not os.path.isfile(path):
            return None
        relative = os.path.relpath(path, self.source_dir)
        if relative not in self.sources:
            with open(path, encoding="utf-8", errors="replace") as source:
                self.sources[relative] = source.read().splitlines()
        return relative

    def own_file(self, symtab):
        # The name as compiled: relative to the source directory where the build maps that
        # to "."; otherwise as gdb finds the file.
        if symtab is None:
            return None
        return self.own_path(symtab.filename) or self.own_path(symtab.fullname())

    def own_frames(self):
        """The frames of the project's own code, newest first. A function inlined into it is
        not a call of its own: at -O0 the compiler inlines only what must be, such as the
        library functions GCC 16 marks so, whose frames gdb gives the program's lines."""
        frames = []
        frame = gdb.newest_frame()
        while frame is not None:
            if frame.function() is not None and frame.type() != gdb.INLINE_FRAME \
                    and self.own_file(frame.find_sal().symtab):
                frames.append(frame)
            frame = frame.older()
        return frames

    def alive(self):
        return (gdb.selected_inferior().pid != 0 and self.exit_status is None
                and not self.timed_out)

    def running(self):
        """The program is stopped at a line of its own, to be stepped on."""
        return self.alive() and self.stopped_by is None and not self.at_exit

    # ---- Stepping ----

    def resume(self, command):
        try:
            gdb.execute(command, to_string=True)
        except gdb.error:
            if self.alive():  # a step that failed with the program still there is the tracer's
                raise

    def step(self):
        """Runs to the start of the next line of the project's own source, stepping over the
        rest."""
        start = gdb.newest_frame()
        start_line = start.find_sal().line
        named = start.name()
        callers = []  # the calls waiting on this one, each at its line
        caller = start.older()
        while caller is not None:
            callers.append((caller, caller.find_sal().line))
            caller = caller.older()
        closing = closing_line(start)
        closing = closing if closing is not None and self.leaving(start, closing) else None
        self.resume("step")
        while self.running():
            frame = gdb.newest_frame()
            sal = frame.find_sal()
            inlined = frame.type() == gdb.INLINE_FRAME  # given its caller's lines (own_frames)
            if self.own_file(sal.symtab) is not None and not inlined:
                # Past a return or the closing brace, the locals' clean-up (an array's elements
                # destroyed one by one) is marked with their declarations' lines: stepped on.
                # A call returned into the middle of its caller's line, which has not ended
                # (GCC 16 marks the store of a call's result as a line's start): stepped on,
                # but where a destructor's free is the next thing to see.
                returned = not start.is_valid() and not self.destroyed(start, named) and any(
                    frame == older and sal.line == line for older, line in callers)
                if not returned and (closing is None or frame != start or sal.line == closing):
                    return
                self.resume("step")
                continue
            # A header of the standard library, inlined into the program with its line numbers:
            # stepped over from now on, and left for the line that called it.
            if not inlined and sal.symtab is not None and sal.symtab.filename not in self.skipped:
                self.skipped.add(sal.symtab.filename)
                gdb.execute("skip file " + sal.symtab.filename, to_string=True)
            self.resume("finish" if frame.older() is not None else "continue")
            if self.running() and not self.at_new_line(start, start_line) \
                    and not self.in_own_call(frame) and not self.destroyed(start, named):
                self.resume("step")

    def at_new_line(self, start, start_line):
        """The program stands at the start of a line of its own other than the one the step
        began at: a call that was a line's last instruction returns to the next line's first."""
        frame = gdb.newest_frame()
        sal = frame.find_sal()
        if self.own_file(sal.symtab) is None or frame.pc() != sal.pc:
            return False
        return not (start.is_valid() and start == frame and sal.line == start_line)

    def break_in_own_functions(self):
        """A breakpoint at each function of the program's own source, so that one the library
        calls (a constructor that std::make_unique runs, a destructor that std::unique_ptr's
        runs) is stepped into as a call of the program's own, not run over. They are main's
        thread's, the one stepped: another thread that calls one runs on."""
        symtab = gdb.selected_frame().find_sal().symtab
        stepped = gdb.selected_thread().global_num
        for block in (symtab.global_block(), symtab.static_block()):
            for symbol in block:
                if symbol.is_function and self.own_file(symbol.symtab) is not None \
                        and symbol.name != "main":
                    gdb.Breakpoint(symbol.name, internal=True, qualified=True).thread = stepped

    def in_own_call(self, left):
        """The run stopped, on its way out of the library frame left, in a function of the
        program's own that the library called (at its breakpoint), left still running."""
        frame = gdb.newest_frame()
        return frame != left and left.is_valid() and \
            self.own_file(frame.find_sal().symtab) is not None

    def leaving(self, frame, closing):
        """The frame stands on its function's closing brace, or on a return statement."""
        sal = frame.find_sal()
        if sal.line == closing:
            return True
        lines = self.sources.get(self.own_file(sal.symtab) or "", [])
        return 0 < sal.line <= len(lines) and re.match(r"\s*return\b", lines[sal.line - 1])

    @staticmethod
    def destroyed(destructor, name):
        """A destructor of the program's own has returned into the library (std::unique_ptr's
        deleter, which frees the object after its destructor): the run is let out of the library
        a frame at a time, not stepped on, so that the next line of its own is where the free
        is seen, a step of its own."""
        return not destructor.is_valid() and "~" in (name or "")

    # ---- Reading values ----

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

    def describe(self, value, owner_start, owner_end, found, bits=None, in_frame=False):
        """A value as the page shows it; a pointer to a class object adds its target to found.
        bits, where given, says which of its bytes were ever set; otherwise memcheck is asked.
        A variable (in_frame) that is a class object, or an array of them, is an object of its
        frame's, added to found too."""
        kind = value.type.strip_typedefs()
        printer = gdb.default_visualizer(value)
        hint = printer.display_hint() if hasattr(printer, "display_hint") else None
        if hint == "string":
            return self.string_of(value, owner_start, owner_end)
        owned = owned_pointer(value)
        if owned is not None:
            entry = self.describe(owned, owner_start, owner_end, found)
            if entry.get("kind") == "pointer":
                entry["owns"] = True
            return entry
        if hint == "array" and kind.code == gdb.TYPE_CODE_STRUCT:
            elements = vector_elements(value, printer)
            if elements is not None:
                return self.owned_elements(elements, found)
        if in_frame and value.address is not None:
            if kind.code == gdb.TYPE_CODE_STRUCT and printer is None and self.own_type(kind):
                found.append((int(value.address), value.type.unqualified()))
                return {"kind": "object", "at": address_text(int(value.address))}
            element = kind.target().strip_typedefs() if kind.code == gdb.TYPE_CODE_ARRAY \
                else None
            if element is not None and element.code == gdb.TYPE_CODE_STRUCT \
                    and gdb.default_visualizer(value[0]) is None and self.own_type(element):
                start = int(value.address)
                addresses = [start + i * element.sizeof
                             for i in range(kind.sizeof // max(element.sizeof, 1))]
                for index, address in enumerate(addresses):
                    found.append((address, kind.target().unqualified()))
                    self.elements[address] = (start, index)
                return {"kind": "array", "elements": [address_text(a) for a in addresses]}
        if kind.code in (gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_INT, gdb.TYPE_CODE_BOOL,
                         gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_ENUM):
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
                    found.append((address, kind.target().unqualified()))
                return {"kind": "pointer", "to": address_text(address) if address else None}
            return {"kind": "value", "value": address_text(address)}
        printed = str(value)
        return {"kind": "value", "value": printed if len(printed) <= 80 else printed[:77] + "..."}

    def own_type(self, kind):
        """A class of the program's own source (not the library's, such as std::ifstream, whose
        members are its own business)."""
        name = kind.tag or kind.name
        if name not in self.own_types:
            try:
                symbol = gdb.lookup_symbol(name, domain=gdb.SYMBOL_STRUCT_DOMAIN)[0]
            except gdb.error:
                symbol = None
            self.own_types[name] = symbol is not None and symbol.symtab is not None and \
                self.own_file(symbol.symtab) is not None
        return self.own_types[name]

    def owned_elements(self, elements, found):
        """A container's elements (a std::vector of class objects), each an object in the
        container's block on the free store: the container drawn as a pointer that owns them."""
        if not elements:
            return {"kind": "pointer", "to": None, "owns": True, "count": 0}
        start = elements[0][0]
        for index, (address, kind) in enumerate(elements):
            found.append((address, kind))
            self.elements[address] = (start, index)
        return {"kind": "pointer", "to": address_text(start), "owns": True,
                "count": len(elements)}

    def frame_id(self, frame):
        """The frame's id: the same for the same frame from step to step (gdb tells frames apart
        by where they are on the stack and their function), a new one for each call. Two calls
        one after the other from one caller are the same to gdb, so the end of each call but
        main's is caught as it returns (with what it returned), and the next is a new one."""
        for earlier, number in self.frames:
            if earlier.is_valid() and earlier == frame and number not in self.ended:
                return number
        self.frame_count += 1
        if frame.function().name != "main" and frame.older() is not None:
            Return(self, frame, self.frame_count)
        return self.frame_count

    def variables(self, frame, number, found):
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
        declared = self.declared.setdefault(number, set())
        declared.intersection_update(sym.name for sym in symbols)
        shown = []
        for sym in symbols:
            entry = {"name": sym.name, "type": str(sym.type)}
            if line > sym.line:
                declared.add(sym.name)
            if not sym.is_argument and sym.name not in declared:
                entry["set"] = False
            else:
                try:
                    value = sym.value(frame)
                    if value.is_optimized_out:
                        entry.update({"kind": "value", "value": "(not kept by the compiler)"})
                    else:
                        start = int(value.address) if value.address is not None else 0
                        entry.update(self.describe(value, start, start + value.type.sizeof,
                                                   found, in_frame=True))
                except (gdb.error, gdb.MemoryError, OverflowError):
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
                addresses.add(int(frame.read_var("this")))
        return addresses

    def read_object(self, address, kind, building, more):
        """The object of type kind at address, its pointers to class objects added to more; or
        None where memcheck says its block is freed."""
        node = {"type": str(kind.strip_typedefs()), "size": kind.sizeof}
        members = [
            field
            for field in kind.strip_typedefs().fields()
            if not field.is_base_class and hasattr(field, "bitpos")  # static ones have none
        ]
        bits = self.memcheck.vbits(address, kind.sizeof)
        if bits is None:
            if self.memcheck.block(address) == "free'd":
                return None
            # Where a pointer points that the program may not read: the page says so, rather
            # than showing what happens to be there.
            node["unreadable"] = True
            node["fields"] = [{"name": field.name, "set": False} for field in members]
            return node
        if address in building:
            node["building"] = True
            node["fields"] = [{"name": field.name, "set": False} for field in members]
            return node
        found = []
        value = gdb.Value(address).cast(kind.pointer()).dereference()
        node["fields"] = []
        for field in members:
            offset = field.bitpos // 8
            field_bits = bits[offset : offset + field.type.sizeof]
            try:
                entry = self.describe(value[field], address, address + kind.sizeof, found,
                                      field_bits)
            except (gdb.error, gdb.MemoryError, OverflowError):
                entry = {"kind": "value", "value": "(cannot be read)"}
            node["fields"].append(dict({"name": field.name}, **entry))
        node.update(memory.of_object(address, kind, bits, node["fields"], self.memcheck))
        more.extend(found)
        return node

    def read_nodes(self, found, building):
        """Every object reached from found through pointer members; then those seen before and
        no longer reached, read again and marked so (a leak shows as that). An object whose block
        memcheck says is freed keeps what was last read of it, and its pointers are not followed;
        a block allocated again where one was freed holds a new object. An object on the stack
        is its frame's, shown while reached (its frame's variable, a pointer, a call's this) and
        its frame lives; one in a frame that has returned is gone, and not read."""
        for address in [address for address in self.nodes if self.frame_of(address) != "heap"]:
            del self.nodes[address]
        reached = set()
        for starts, unreached in ((found, False), (None, True)):
            if starts is None:
                starts = [(address, self.kinds[address]) for address in self.nodes
                          if address not in reached]
            queue = list(starts)
            while queue:
                address, kind = queue.pop(0)
                if address in reached:
                    continue
                reached.add(address)
                frame = self.frame_of(address)
                if frame is None:
                    continue
                node = self.read_object(address, kind, building, queue)
                if node is not None and frame != "heap":
                    node["frame"] = frame
                elif node is not None and address not in self.elements:
                    queue.extend(self.array_around(address, kind))
                if node is not None and address in self.elements:
                    first, index = self.elements[address]
                    node.update(array=address_text(first), index=index)
                if node is None:
                    if address not in self.nodes:  # freed before it was ever seen
                        self.nodes[address] = {
                            "type": str(kind.strip_typedefs()), "size": kind.sizeof,
                            "unreadable": True, "fields": []}
                        self.kinds[address] = kind
                    self.freed.add(address)
                    self.blocks.pop(address, None)
                    continue
                self.freed.discard(address)
                self.kinds[address] = kind
                if unreached:
                    node["unreached"] = True
                self.nodes[address] = node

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
        """Where the object at address is an element of an array made by new[] (its block holds
        the count that new[] keeps before the elements of a class with a destructor, then that
        many objects of its type): the other elements, each marked with its index. A block
        without the count could be a container's, its room beyond its elements never made."""
        if address not in self.blocks:
            state, start, size = self.memcheck.location(address)
            self.blocks[address] = (start, size) if state == "alloc'd" else None
        extent = self.blocks[address]
        size = kind.sizeof
        if extent is None or size == 0 or extent[1] <= size:
            return []
        start, length = extent
        first = start + (address - start) % size
        count = (start + length - first) // size
        # The count is a size_t (a pointer's width), at the end of as many bytes as the larger of
        # its size and the type's alignment.
        counted = memory.machine()["pointer"]
        if (start + length - first) % size or count < 2 or \
                first - start != max(counted, kind.alignof):
            return []
        held = gdb.selected_inferior().read_memory(first - counted, counted)
        if int.from_bytes(bytes(held), memory.machine()["order"]) != count:
            return []
        elements = [first + index * size for index in range(count)]
        for index, element in enumerate(elements):
            self.elements[element] = (first, index)
            self.blocks[element] = extent
        return [(element, kind) for element in elements if element != address]

    # ---- What went wrong ----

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
                member = self.implicit_member(own, int(line), function)
                if member is not None:
                    implicit = own, int(line), function, None
                    continue
            return own, int(line), function, member
        return implicit

    def implicit_member(self, file, line, function):
        """A member function of a class at the line of the class's head, where the compiler
        writes those it makes (a destructor, a copy): in words, or None."""
        parts = re.sub(r"\(.*\)( const)?$", "", function).split("::")
        if len(parts) < 2:
            return None
        name, owner = parts[-1], parts[-2].split("<")[0]
        if not re.match(r"\s*(class|struct)\s+%s\b" % re.escape(owner),
                        self.sources[file][line - 1]):
            return None
        if name == "~" + owner:
            return "the destructor of " + owner
        if name == owner:
            return "a constructor of " + owner
        if name == "operator=":
            return "the assignment operator of " + owner
        return "%s::%s" % (owner, name)

    def named(self, address):
        """The object at address as the words name it: by its word, where it holds one."""
        node = self.nodes.get(address)
        if node is None:
            return "the memory at " + address_text(address)
        words = [field["value"] for field in node["fields"] if field.get("kind") == "string"]
        if not words:
            return "the %s at %s" % (node["type"], address_text(address))
        word = json.dumps(words[0][:WORD_SAID], ensure_ascii=False)
        if len(words[0]) > WORD_SAID:
            word = word[:-1] + "\u2026"  # cut: its quotes left open, as the page draws it
        held = "that held" if address in self.freed else "holding"
        return "the node %s %s" % (held, word)

    def error_of(self, element):
        """A memcheck error as the trace records it, with what it means in words."""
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
        if verb and block and block[3] == "free'd":
            said = "%s %s memory that had been freed" % (where, verb)
            if freed_at is not None:
                said += ", by line %d" % freed_at[1]
        elif verb:
            address = re.search(r"Address (0x[0-9a-f]+)", auxwhat)
            if address and int(address[1], 16) < 4096:
                said = "%s %s through a null pointer" % (where, verb)
            else:
                said = "%s %s memory that is not the program's (%s)" % (where, verb, auxwhat)
        elif kind == "UninitCondition":
            said = "%s decided what to do on a value that was never set" % where
        elif kind.startswith("Uninit") or kind.startswith("SysParam"):
            said = "%s used a value that was never set" % where
        elif kind == "InvalidFree" and block and block[3] == "free'd":
            address = re.search(r"Address (0x[0-9a-f]+)", auxwhat)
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

    # ---- The trace ----

    def record(self):
        frames = self.own_frames()
        found = []
        shown = []
        building = self.constructing(frames)
        numbered = [(frame, self.frame_id(frame)) for frame in frames]
        self.extents = stack_extents(numbered)
        self.elements = {}
        returned = []
        for number, function, value in self.returned:
            entry = {"id": number, "function": function}
            if value is not None:
                try:
                    entry["value"] = self.describe(value, 0, 0, found)
                except (gdb.error, gdb.MemoryError, OverflowError):
                    entry["value"] = {"kind": "value", "value": "(cannot be read)"}
            returned.append(entry)
        self.returned = []
        for frame, number in numbered:
            sal = frame.find_sal()
            shown.append(
                {
                    "id": number,
                    "function": function_name(frame),
                    "file": self.own_file(sal.symtab),
                    "line": sal.line,
                    "variables": self.variables(frame, number, found),
                }
            )
        self.frames = numbered
        live = {number for _, number in numbered}
        for number in list(self.declared):
            if number not in live:
                del self.declared[number]
        self.read_nodes(found, building)
        objects = []
        for address, node in self.nodes.items():
            entry = dict(node, address=address_text(address))
            if address in self.freed:
                entry["freed"] = True
            objects.append(self.object_index(entry))
        step = {"frames": shown, "objects": objects}
        if returned:
            step["returned"] = returned
        for stream in ("stdout", "stderr"):
            text = getattr(self.memcheck, stream).new_text()
            if text:
                step[stream] = text
        step.update(self.input.news())
        errors = self.new_errors()
        if errors:
            step["errors"] = errors
        return step

    def new_errors(self):
        """What memcheck found since the last step, each said once: a line that reads a freed
        word reads both its length and its characters. Leaks are told from the objects at the
        end."""
        errors = []
        for element in self.memcheck.new_errors():
            if (element.findtext("kind") or "").startswith("Leak_"):
                continue
            error = self.error_of(element)
            if all(error["said"] != earlier["said"] for earlier in errors):
                errors.append(error)
        return errors

    def object_index(self, entry):
        """The index in the trace's objects of an object's state, added when first seen."""
        key = json.dumps(entry, sort_keys=True)
        if key not in self.object_indexes:
            self.object_indexes[key] = len(self.objects)
            self.objects.append(entry)
        return self.object_indexes[key]

    def never_freed(self):
        """At the program's exit: the addresses of the objects it made whose blocks are still
        allocated."""
        return [address for address in self.nodes if self.memcheck.block(address) == "alloc'd"]

    def ending(self, steps, how):
        """How the run ended, with its words."""
        end = {"how": how}
        last = steps[-1]["frames"][0] if steps and steps[-1]["frames"] else None
        at = " at line %d of %s, in %s" % (last["line"], last["file"], last["function"]) \
            if last else ""
        if how == "exit":
            end["status"] = self.exit_status
            said = "The program ended with exit status %d." % self.exit_status
        elif how == "signal":
            end["signal"] = self.stopped_by
            meaning = SIGNALS.get(self.stopped_by)
            if self.stopped_by == "SIGXFSZ":
                meaning = "a file grew past the limit, %s" % box.limit_words(
                    "file_size", self.memcheck.run["limits"]["file_size"])
            if self.overflowed or "Stack overflow in thread" in self.memcheck.log():
                end["how"] = "stack"
                said = ("The program overflowed its stack%s (%s), after %d steps: its calls went "
                        "deeper than its stack's %s, and memcheck could not grow it."
                        % (at, self.stopped_by, len(steps), self.memcheck.stack_size()))
            else:
                said = "The program was stopped by %s%s%s, after %d steps." % (
                    self.stopped_by, " (%s)" % meaning if meaning else "", at, len(steps))
        elif how == "steps":
            said = ("The run was cut here, at step %d%s: the walkthrough takes at most %d "
                    "steps (WORDLIST_WALKTHROUGH_STEPS), and the program had not ended."
                    % (len(steps), at, self.limit))
        elif how == "time":
            said = ("The run was cut after %g seconds (WORDLIST_WALKTHROUGH_SECONDS), in the "
                    "line after step %d, which had not ended; the program had not ended."
                    % (self.seconds, len(steps)))
        elif how == "valgrind":
            said = ("Valgrind, which runs the program under memcheck, ended after step %d, "
                    "before the program did: %s." % (len(steps), self.memcheck.death()))
        else:
            said = "The program was killed (%s)." % how
        frames = steps[-1]["frames"] if steps else []
        if how in ("steps", "time") and len(frames) >= DEEP:
            said += " By then its calls went %d deep, the newest in %s." % (
                len(frames), frames[0]["function"])
        said += "".join(" " + words for words in self.memcheck.limits_reached())
        threads = self.threads.said()
        if threads:
            end["threads"] = max(self.threads.count, len(self.threads.seen))
            said += " " + threads
        end["said"] = said
        for stream in ("stdout", "stderr"):
            capture = getattr(self.memcheck, stream)
            if capture.total > len(capture.kept):
                end[stream + "_dropped"] = capture.total - len(capture.kept)
                end[stream + "_kept"] = len(capture.kept)
        return end

    def run(self, directory):
        tracer = self
        self.threads = Threads(self)
        self.signalled = None  # a signal the run stopped at, not yet delivered

        class Exit(gdb.Breakpoint):
            def stop(self):
                tracer.at_exit = True
                return True

        def exited(event):
            # Killed by a signal, or memcheck itself gone: no exit code (see killed_by).
            tracer.exit_status = getattr(event, "exit_code", None)
            if tracer.exit_status is None:
                tracer.exit_status = -1

        def stopped(event):
            if isinstance(event, gdb.SignalEvent) and event.stop_signal != "SIGTRAP":
                tracer.stopped_by = event.stop_signal

        def out_of_time():
            tracer.timed_out = True
            tracer.memcheck.kill_box()

        self.overflowed = False
        gdb.events.exited.connect(exited)
        gdb.events.stop.connect(stopped)
        gdb.events.new_thread.connect(self.threads.started)
        gdb.execute("set pagination off")
        gdb.execute("set confirm off")
        gdb.execute("set print pretty off")
        # A signal the program raises is the program's, to be passed on like any other.
        gdb.execute("handle SIGINT stop print pass", to_string=True)
        # Breakpoints stay in memcheck's gdbserver between steps, not taken out and put back
        # at each: each costs a packet and a fresh translation of its code.
        gdb.execute("set breakpoint always-inserted on")
        gdb.execute("file " + quote(self.program), to_string=True)
        self.memcheck = Memcheck(self.valgrind, self.program, directory, self.input.stdin())
        timer = threading.Timer(self.seconds, out_of_time)
        timer.start()
        try:
            try:
                gdb.execute(self.memcheck.connect(), to_string=True)
            except gdb.error:
                if self.timed_out or not self.memcheck.died():
                    raise
                raise TraceError("valgrind, which runs the program under memcheck, ended before "
                                 "gdb could reach it: %s" % self.memcheck.death()) from None
            self.memcheck.connected()
            return self.trace_run(Exit)
        finally:
            timer.cancel()
            try:
                if gdb.selected_inferior().pid != 0:
                    gdb.execute("kill", to_string=True)
            except gdb.error:
                pass  # the connection is gone with the program
            self.memcheck.kill()
            self.input.close()

    def signal_goes_on(self):
        """At a stop for a signal: the step the signal stopped, kept aside, and the signal
        delivered. Where the program handles (or ignores) it, the run goes on and the stop was not
        a step; where it does not, the program ends by it, at that step."""
        self.signalled = self.stopped_by
        self.memcheck.sample()  # before the signal may end valgrind
        if self.stopped_by in ("SIGSEGV", "SIGBUS"):
            # Past the end of its stack, a thread's stack pointer is in no stack memcheck knows.
            said = self.memcheck.monitor("v.info scheduler")
            self.overflowed = "client stack range: ?" in said
        fault = self.record() if self.own_frames() else None
        self.stopped_by = None
        self.step()
        if self.running() or self.at_exit or self.stopped_by is not None:
            # Gone on: what the program wrote and memcheck found up to the signal go with the
            # next step.
            if fault is not None:
                self.carried.append(fault)
            return None
        if self.exit_status is not None and self.killed_by is not None:
            self.stopped_by = self.signalled  # ended by it, as it would have without gdb
        elif not self.timed_out:
            self.stopped_by = self.signalled  # memcheck gone as it delivered it
        return fault

    @property
    def killed_by(self):
        """The signal that killed the program, where one did, as gdb keeps it in $_exitsignal,
        read once the program is gone (not in the exit's event, as gdb tears the connection
        down); None where memcheck itself ended, its connection closed, which vgdb reports as
        signal 0."""
        if self.exit_status is None:
            return None
        number = gdb.parse_and_eval("$_exitsignal")
        if number.type.code == gdb.TYPE_CODE_VOID or int(number) == 0:
            return None
        return int(number)

    def carry_into(self, step):
        """Puts the output and errors of the steps a handled signal stopped into step."""
        for stopped in self.carried:
            for stream in ("stdout", "stderr"):
                if stream in stopped:
                    step[stream] = stopped[stream] + step.get(stream, "")
            if "errors" in stopped:
                step["errors"] = stopped["errors"] + step.get("errors", [])
        self.carried = []

    def trace_run(self, exit_breakpoint):
        gdb.execute("break main", to_string=True)
        self.resume("continue")
        while self.stopped_by is not None and not self.timed_out and self.alive():
            self.signalled = self.stopped_by  # before main: delivered, and the start-up goes on
            self.stopped_by = None
            self.resume("continue")
            if self.stopped_by is None and not self.running():
                self.stopped_by = self.signalled
        if self.timed_out:
            raise TraceError(
                "the run was cut at the time limit, %g seconds (WORDLIST_WALKTHROUGH_SECONDS), "
                "before it reached main: the program's start-up (a constructor of a global "
                "object, say) ran all that time" % self.seconds)
        if not self.running():
            if self.exit_status is not None and self.killed_by is None \
                    and self.memcheck.died():
                raise TraceError("valgrind, which runs the program under memcheck, ended before "
                                 "the program reached main: %s" % self.memcheck.death())
            raise TraceError(
                "the program ended before main (%s): mend the program; `gdb %s` and `run` "
                "there show where" % (self.stopped_by or "exit status %s" % self.exit_status,
                                      self.program))
        gdb.execute("delete", to_string=True)
        machine = dict(memory.machine(), memcheck=True)
        exit_breakpoint("_exit", internal=True)
        self.input.find_stdin()
        self.break_in_own_functions()
        self.threads.count_starts()
        steps = []
        fault = None
        self.carried = []  # steps a handled signal stopped, whose output and errors go on
        while True:
            try:
                steps.append(self.record())
                self.carry_into(steps[-1])
                self.threads.look()
                self.memcheck.sample()
                if len(steps) >= self.limit:
                    end = self.ending(steps, "steps")
                    break
                self.step()
                while self.stopped_by is not None and self.alive():
                    fault = self.signal_goes_on()
            except gdb.error:
                if not self.timed_out:
                    raise
                # Out of time while a step was being read or taken: the steps before it stand.
            if self.running():
                continue
            if self.stopped_by is not None:
                if fault is not None:  # the fault's step: where in the program's own code
                    steps.append(fault)
                    self.carry_into(fault)
                end = self.ending(steps, "signal")
            elif self.at_exit:
                self.memcheck.sample()
                never_freed = self.never_freed()
                self.resume("continue")
                if self.exit_status is None:
                    raise TraceError("the program did not end after it called _exit")
                end = self.ending(steps, "exit")
                if never_freed:
                    end["never_freed"] = [address_text(address) for address in never_freed]
                    end["never_freed_said"] = "%d of the program's objects %s never freed: %s." % (
                        len(never_freed), "was" if len(never_freed) == 1 else "were",
                        ", ".join(self.named(address) for address in never_freed))
            elif self.timed_out:
                end = self.ending(steps, "time")
            elif self.killed_by is not None:  # a signal no handler can take, such as SIGKILL
                self.stopped_by = signal.Signals(self.killed_by).name
                end = self.ending(steps, "signal")
            elif self.memcheck.died():
                end = self.ending(steps, "valgrind")
            else:
                end = self.ending(steps, "exit")
            break
        # Output written after the last step's line (at exit, or as the fault ended the run).
        for stream in ("stdout", "stderr"):
            text = getattr(self.memcheck, stream).new_text()
            if end["how"] == "valgrind":
                # What valgrind writes of itself as it dies (its address space, "--PID:0: ...")
                # goes to the program's standard error, but is not the program's.
                text = re.sub(r"(?m)^--\d+:\d+: .*\n?", "", text)
            if text:
                steps[-1][stream] = steps[-1].get(stream, "") + text
        errors = self.new_errors()
        if errors:
            steps[-1].setdefault("errors", []).extend(errors)
        return {
            "format": 4,
            "program": os.path.basename(self.program),
            "machine": machine,
            "layouts": memory.layouts,
            "input": self.input.shown(),
            "sources": self.sources,
            "end": end,
            "objects": self.objects,
            "steps": steps,
        }


def function_name(frame):
    """The frame's function as the program names it: without its parameters, or an ABI tag
    (`[abi:cxx11]`, on a function returning a std::string)."""
    return re.sub(r"\[abi:\w+\]", "", re.sub(r"\(.*\)$", "", frame.function().print_name))


def closing_line(frame):
    """The line of the closing brace of the frame's function: its last instruction's; None for a
    function without debugging information (the library's, where a signal stopped the run)."""
    try:
        block = frame.block()
    except RuntimeError:
        return None
    while block.function is None and block.superblock is not None:
        block = block.superblock
    return gdb.find_pc_line(block.end - 1).line


def stack_extents(numbered):
    """Where each of the frames' locals are, as (low, high, id): from its stack pointer (less
    the 128 bytes below it that a function calling nothing may use) up to its caller's."""
    extents = []
    for frame, number in numbered:
        low = int(frame.read_register("sp")) - 128
        older = frame.older()
        high = int(older.read_register("sp")) if older is not None else low + (1 << 20)
        extents.append((low, high, number))
    return extents


class Return(gdb.FinishBreakpoint):
    """The return of one call of the program's own: its frame's id ends, and what it returned is
    kept for the next step. It never stops the run."""

    def __init__(self, tracer, frame, number):
        super().__init__(frame, internal=True)
        self.tracer = tracer
        self.frame_number = number
        self.function = function_name(frame)

    def stop(self):
        value = self.return_value
        if value is not None:
            # Fetched now: the returned value is gone from the registers at the next step.
            value.fetch_lazy()
        self.tracer.returned.append((self.frame_number, self.function, value))
        self.tracer.ended.add(self.frame_number)
        return False

    def out_of_scope(self):
        # Left another way (an exception, a longjmp): ended, returning nothing.
        self.tracer.ended.add(self.frame_number)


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


class Threads:
    """The threads the program started besides main's, which the trace does not step: each
    named by its number and the function of the project's own code it was seen in."""

    def __init__(self, tracer):
        self.tracer = tracer
        self.seen = {}  # gdb's number of a thread: the function it was seen in, or None
        self.count = 0  # the threads started, seen at a stop or not

    def count_starts(self):
        """Counts each thread started, at pthread_create (as std::thread starts them): a thread
        that ends between two steps is never in gdb's list."""
        threads = self

        class Start(gdb.Breakpoint):
            def stop(self):
                threads.count += 1
                return False

        Start("pthread_create", internal=True)

    def started(self, event):
        # Main's thread is the process's first, whose id is the process's; memcheck's gdbserver
        # may announce it again as its list of threads changes.
        thread = event.inferior_thread
        if thread.ptid[1] not in (0, thread.inferior.pid):
            self.seen.setdefault(thread.num, None)

    def look(self):
        """At a step: where each thread not yet placed is, in the project's own code."""
        unplaced = [number for number, function in self.seen.items() if function is None]
        if not unplaced:
            return
        stepped = gdb.selected_thread()
        try:
            for thread in gdb.selected_inferior().threads():
                if thread.num in unplaced and thread.is_valid():
                    thread.switch()
                    frames = self.tracer.own_frames()
                    function = re.sub(r"\(.*\)$", "", frames[-1].function().print_name) \
                        if frames else None
                    if function == "main":  # main's own thread, under another number
                        del self.seen[thread.num]
                    elif function is not None:
                        self.seen[thread.num] = function
        finally:
            stepped.switch()

    def names(self):
        return ["thread %d%s" % (number, " (%s)" % function if function else "")
                for number, function in sorted(self.seen.items())]

    def said(self):
        count = max(self.count, len(self.seen))
        if not count:
            return ""
        named = [name for name in self.names() if "(" in name]
        return ("Besides main's, the program ran %d thread%s%s; only main's thread is stepped."
                % (count, "" if count == 1 else "s", ": " + ", ".join(named) if named else ""))


def quote(path):
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def quote_for_shell(path):
    return "'" + path.replace("'", "'\\''") + "'"


class TraceCommand(gdb.Command):
    """walkthrough-trace VALGRIND PROGRAM SOURCE-DIR TRACE-FILE STEP-LIMIT SECONDS INPUT RUN-DIR"""

    def __init__(self):
        super().__init__("walkthrough-trace", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        valgrind, program, source_dir, trace_file, limit, seconds, input_path, run_dir = \
            gdb.string_to_argv(argument)
        try:
            tracer = Tracer(valgrind, program, source_dir, int(limit), float(seconds), input_path)
            trace = tracer.run(run_dir)
        except TraceError as error:
            raise gdb.GdbError("walkthrough: " + str(error)) from None
        with open(trace_file, "w", encoding="utf-8") as out:
            json.dump(trace, out, separators=(",", ":"), ensure_ascii=False)
            out.write("\n")


TraceCommand()
