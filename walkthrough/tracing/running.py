# SPDX-License-Identifier: MIT
# The program's process as a run holds it, in the run's box where there is one (box.py) and under
# its limits either way, its output captured: what a run under memcheck (memcheck.py) and one
# under qemu-user (qemu.py) share. Each gives the tracer its command that connects gdb, and the
# blocks of the free store as it knows them.

import json
import os
import signal
import subprocess

import box
from sentences import TraceError
from streams import Capture


class BoxedRun:
    """argv (the program under its tool) run in the run's directory's box, with variables
    (NAME: VALUE) in its environment and stdin as its standard input. A subclass names its
    memory as the limits' words say it (MEMORY_SAID), itself as the words of its end say it
    (RUNS_IT), and says whether memcheck checks the program (CHECKED)."""

    MEMORY_SAID = None
    RUNS_IT = None
    CHECKED = False

    def __init__(self, argv, directory, stdin, variables):
        self.captures = {"stdout": Capture(), "stderr": Capture()}
        self.run = box.read_run(directory)
        self.first_pid = None  # the box's first process, outside it; None without a box
        info_reader, info_writer = os.pipe()
        try:
            self.process = subprocess.Popen(
                box.command(self.run, directory, argv, variables.items(), info_writer),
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
        self.tool_pid = None  # known once connected
        box.note_kill(directory, self.first_pid or -self.process.pid)  # as kill_box kills
        self.directory = directory

    def box_said(self):
        self.process.wait()
        return "bwrap exited %d" % self.process.returncode

    def kill(self):
        """Ends the run and all it started: the box's first process takes every process of the
        box with it; without a box, the tool's process group (its own session)."""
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

    def end_program(self):
        """Ends the program at once, from any thread (the time limit's): the tool's own process
        alone, where it is known, so that gdb's connection is closed from the tool's side; kill()
        then ends the rest. (gdb 16 can wait for ever on a step whose connection vgdb's death
        closed first, as when the box is killed whole.)"""
        if self.tool_pid is None:
            self.kill_box()
            return
        try:
            os.kill(self.tool_pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def connected(self):
        """Once gdb has reached the program: the tool's own pid, outside the box, whose memory
        the limits are measured by."""
        self.tool_pid = self.process.pid  # prlimit runs the tool in its own process
        self.peak = 0
        self.tasks = 0
        if self.first_pid is not None:
            self.tool_pid = next((pid for pid in proc_pids()
                                  if parent_of(pid) == self.first_pid), None)
        box.note_kill(self.directory, self.first_pid or -self.process.pid, self.tool_pid)
        self.sample()

    def sample(self):
        """Notes the most address space the tool has taken so far (VmPeak, in kB), and the most
        processes and threads the box has held, as its own /proc lists them (its first process,
        bwrap's, among them, as the kernel counts it; vgdb, in another user namespace, not)."""
        status = proc_status(self.tool_pid)
        if "VmPeak" in status:
            self.peak = max(self.peak, int(status["VmPeak"].split()[0]) * 1024)
        if self.first_pid is None or not status:
            return
        inside = "/proc/%d/root/proc" % self.tool_pid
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
        # An allocation fails short of the limit by as much as it asked for, and the tool takes
        # about as much again: within an eighth of it, the limit is what stopped it.
        if self.peak >= allowed - allowed // 8:
            said.append("%s had reached %d MiB by then, at the limit of %s: an allocation past "
                        "it fails." % (self.MEMORY_SAID, self.peak >> 20,
                                       box.limit_words("memory", limits["memory"])))
        if self.tasks >= limits["processes"]:
            said.append("It had %d processes and threads at once, the limit of %s: starting "
                        "another fails." % (self.tasks, box.limit_words("processes",
                                                                        limits["processes"])))
        return said

    def died(self):
        """Whether the tool has ended on its own (its connection gone), waiting a little for it."""
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            return False
        return True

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
