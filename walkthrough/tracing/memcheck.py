# SPDX-License-Identifier: MIT
# The program under valgrind's memcheck, reached through its gdbserver: its process, in its box,
# its output's pipes, its XML report and log, and the questions the tracer asks it.

import json
import os
import re
import signal
import subprocess
import time
import xml.etree.ElementTree as ElementTree

import gdb

import box
from sentences import IN_BLOCK, TraceError, address_text
from streams import Capture


class Memcheck:
    """The program under valgrind's memcheck, reached through its gdbserver: in the run's box
    where there is one (box.py), and under its limits either way."""

    def __init__(self, valgrind, program, directory, stdin):
        self.xml_file = os.path.join(directory, "memcheck.xml")
        self.log_file = os.path.join(directory, "log")
        self.xml_read = 0
        self.xml_pending = ""
        self.captures = {"stdout": Capture(), "stderr": Capture()}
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
                stdin=stdin, stdout=self.captures["stdout"].writer,
                stderr=self.captures["stderr"].writer,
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
        for capture in self.captures.values():
            capture.start()
        box.note_kill(directory, self.first_pid or -self.process.pid)  # as kill_box kills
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
        for capture in self.captures.values():
            capture.close()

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

    def written(self):
        """What the program wrote to each stream since the last call, as text, by the stream's
        name; with the program stopped, all of it."""
        return {stream: capture.new_text() for stream, capture in self.captures.items()}

    def outrun(self):
        """Each stream that outran what is kept: its name, how much was kept and how much more
        was written."""
        return [(stream, len(capture.kept), capture.total - len(capture.kept))
                for stream, capture in self.captures.items()
                if capture.total > len(capture.kept)]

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



def quote_for_shell(path):
    return "'" + path.replace("'", "'\\''") + "'"

