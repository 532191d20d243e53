# SPDX-License-Identifier: MIT
# The program built for another architecture, run by qemu-user in the run's box, reached through
# qemu's gdb stub on a socket in the run's directory (a file the box shares, so that the box keeps
# no network at all), and stepped by gdb-multiarch. Nothing checks its memory: the free store's
# blocks are learnt from the program's own allocation functions (allocations.cpp, linked into
# it), by breakpoints whose arguments gdb reads for the architecture at hand.

import bisect
import os
import time

import gdb

from running import BoxedRun


class Qemu(BoxedRun):
    """The program under qemu-user, its C library and loader under sysroot (Debian's
    /usr/TRIPLET of the cross compiler's), in the run's box where there is one."""

    MEMORY_SAID = "qemu's memory, the program's with qemu's own,"
    RUNS_IT = "qemu, which runs the program,"
    CHECKED = False

    def __init__(self, qemu, sysroot, program, directory, stdin):
        self.qemu = qemu
        self.socket = os.path.join(directory, "gdb.socket")
        # LD_BIND_NOW: with lazy binding, each first call of a library function steps through
        # the dynamic linker; qemu passes its environment on to the program.
        super().__init__([qemu, "-g", self.socket, "-L", sysroot, program], directory, stdin,
                         {"LD_BIND_NOW": "1"})
        self.blocks = Heap()
        # Its libraries' symbols (and so the run's unwinding past main) from its own
        # architecture's, where qemu finds them too: the rest of the line, as it is.
        gdb.execute("set sysroot " + sysroot, to_string=True)

    def connect(self):
        """gdb's command that reaches qemu's gdb stub, once qemu has made its socket."""
        while not os.path.exists(self.socket) and self.process.poll() is None:
            time.sleep(0.01)
        return "target remote " + self.socket

    def connected(self):
        super().connected()
        self.blocks.watch()

    @staticmethod
    def stack_overflowed():
        return False  # qemu keeps no account of the program's stack

    @staticmethod
    def stack_size():
        return "limit"

    @staticmethod
    def log():
        return ""  # qemu writes nothing of its own but to the program's standard error

    @staticmethod
    def reported():
        return []  # nothing checks the program's reads and writes

    def death_said(self):
        """How qemu ended, in words: its status, and its own last line on the program's standard
        error ("qemu-s390x: ..."), where it wrote one."""
        status = self.process.returncode
        if status is not None and status > 128 and self.first_pid is not None:
            said = "qemu was killed by signal %d" % (status - 128)
        else:
            said = "qemu exited with status %s" % status
        prefix = os.path.basename(self.qemu) + ": "
        own = [line for line in bytes(self.captures["stderr"].kept).decode(
            errors="replace").splitlines() if line.startswith(prefix)]
        return said + (" (%s)" % own[-1] if own else "")


def allocator(frame):
    """The allocation function the program called ("operator new[]", ...), as memcheck names it:
    the first of frame's callers that is one."""
    frame = frame.older()
    while frame is not None:
        name = frame.function().name.split("(")[0] if frame.function() else ""
        if name.startswith("operator new"):
            return name
        frame = frame.older()
    return None


class Heap:
    """The free store's blocks, as the program's allocation functions make and free them: the
    same answers as memcheck's (location, block, vbits), with every byte taken as set, as
    nothing here knows otherwise. A freed block is known as freed until a block is made over
    it."""

    def __init__(self):
        self.starts = []  # the blocks' starts, in order
        self.blocks = {}  # a block's start: (its size, whether it is allocated)
        self.allocators = {}  # a block's start: the function that made it

    def watch(self):
        """The breakpoints that learn each block made and freed, never stopping the run."""
        heap = self

        class Allocated(gdb.Breakpoint):
            def stop(self):
                frame = gdb.newest_frame()
                heap.allocated(int(frame.read_var("block")), int(frame.read_var("size")),
                               allocator(frame))
                return False

        class Freeing(gdb.Breakpoint):
            def stop(self):
                heap.freeing(int(gdb.newest_frame().read_var("block")))
                return False

        Allocated("walkthrough::allocated", internal=True, qualified=True)
        Freeing("walkthrough::freeing", internal=True, qualified=True)

    def allocated(self, start, size, allocator=None):
        # The freed blocks it lies over are gone.
        index = bisect.bisect_left(self.starts, start)
        while index > 0 and sum(self.extent(self.starts[index - 1])) > start:
            index -= 1
        while index < len(self.starts) and self.starts[index] < start + size:
            del self.blocks[self.starts.pop(index)]
        self.starts.insert(index, start)
        self.blocks[start] = (size, True)
        self.allocators[start] = allocator

    def extent(self, start):
        return start, self.blocks[start][0]

    def freeing(self, start):
        if self.blocks.get(start, (0, False))[1]:
            self.blocks[start] = (self.blocks[start][0], False)

    def location(self, address):
        """The block that address is inside, as memcheck.location says it."""
        index = bisect.bisect_right(self.starts, address) - 1
        if index < 0:
            return None, None, None
        start = self.starts[index]
        size, allocated = self.blocks[start]
        if address >= start + max(size, 1):
            return None, None, None
        return ("alloc'd" if allocated else "free'd"), start, size

    def block_of(self, address):
        """The block that address is inside, as memcheck.block_of says it."""
        state, start, size = self.location(address)
        return state, start, size, self.allocators.get(start)

    def block(self, address):
        return self.location(address)[0]

    def vbits(self, address, size):
        """Every byte taken as set, or None where any is in a freed block (a pointer that points
        where nothing is mapped fails as its bytes are read, before this is asked)."""
        for at in (address, address + size - 1):
            if self.block(at) == "free'd":
                return None
        return [True] * size
