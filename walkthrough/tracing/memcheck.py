# SPDX-License-Identifier: MIT
# The program under valgrind's memcheck, reached through its gdbserver (its process, in its box,
# is running.py's): its XML report and log, and the questions the tracer asks it.

import os
import re
import signal
import time
import xml.etree.ElementTree as ElementTree

import gdb

import box
from running import BoxedRun, quote_for_shell
from sentences import IN_BLOCK, VALGRIND_RUNS_IT, address_text


class Memcheck(BoxedRun):
    """The program under valgrind's memcheck, reached through its gdbserver: in the run's box
    where there is one (box.py), and under its limits either way. It answers which bytes were
    ever set and where the free store's blocks are (vbits, location), and what the program did
    wrong (reported)."""

    MEMORY_SAID = "Valgrind's memory, the program's with memcheck's,"
    RUNS_IT = VALGRIND_RUNS_IT
    CHECKED = True

    def __init__(self, valgrind, program, directory, stdin):
        self.xml_file = os.path.join(directory, "memcheck.xml")
        self.log_file = os.path.join(directory, "log")
        self.xml_read = 0
        self.xml_pending = ""
        prefix = os.path.join(directory, "vgdb")  # its own, not shared with other valgrinds
        memcheck = [valgrind, "--tool=memcheck", "--vgdb=yes", "--vgdb-error=999999999",
                    "--vgdb-stop-at=startup", "--vgdb-prefix=" + prefix, "--xml=yes",
                    "--xml-file=" + self.xml_file, "--log-file=" + self.log_file,
                    "--leak-check=no", "--error-limit=no", "--child-silent-after-fork=yes",
                    program]
        # LD_BIND_NOW: with lazy binding, each first call of a library function steps through
        # the dynamic linker, thousands of single steps.
        super().__init__(memcheck, directory, stdin, {"LD_BIND_NOW": "1"})
        self.prefix = prefix

    @property
    def blocks(self):
        """What answers which bytes were set and where blocks are: memcheck itself."""
        return self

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

    def stack_overflowed(self):
        """At a SIGSEGV or SIGBUS: whether the thread's stack pointer is past the end of its
        stack, in no stack memcheck knows."""
        return "client stack range: ?" in self.monitor("v.info scheduler")

    def death_said(self):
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
        return self.block_of(address)[:3]

    def block_of(self, address):
        """The block that address is inside, as location() says it, and the function that
        allocated it (its allocation's newest frame: "operator new[]", "malloc", ...)."""
        said = self.monitor("v.info location " + address_text(address))
        match = IN_BLOCK.search(said.split("\n", 1)[0])
        if match is None:
            return None, None, None, None
        offset, size = (int(number.replace(",", "")) for number in match.groups()[:2])
        allocated = said.split("Block was alloc'd at", 1)[-1]
        by = re.search(r"\bat 0x[0-9A-Fa-f]+: ([^(\n]+)\(", allocated)
        return match[3], address - offset, size, by[1].strip() if by else None

    def reported(self):
        """The errors memcheck has reported since the last call, each as the element its XML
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
