# SPDX-License-Identifier: MIT
# The run traced: the program started under memcheck (or, built for another architecture, under
# qemu-user) and gdb connected to it, stepped from main to its end, each step recorded (its frames,
# objects, output, input and memcheck's findings), and how it ended, into the trace that the page
# shows (its format is in docs/walkthrough.md).

import os
import re
import signal
import threading

import gdb

import box
import memory
import model
import sentences
from memcheck import Memcheck
from qemu import Qemu
from sentences import SIGNALS, TraceError, address_text
from stepping import Stepper, Threads, function_name, stack_extents
from streams import Input, start_thread
from objects import Objects, Reading


class Tracer(Stepper):
    """One run of the program, from its start under its tool to its end, into its trace (run's
    answer). tool is what runs it, as walkthrough-trace's TOOL (trace.py) gives it. limit is the
    most steps it takes, seconds the time it has, input_path the file the program reads as its
    standard input, or empty for none."""

    def __init__(self, tool, program, source_dir, limit, seconds, input_path):
        super().__init__(source_dir)
        self.tool = tool
        self.program = program
        self.limit = limit
        self.seconds = seconds
        self.runner = None
        self.objects = Objects(self.own_file)
        self.findings = sentences.Findings(self.own_path, self.sources, self.objects.named)
        self.input = Input(input_path)

    @staticmethod
    def constructing(frames):
        """The objects whose constructor is running, as (address, type): their members are not
        all set yet. A first member's is at its owner's address, which is not being made by it."""
        objects = set()
        for frame in frames:
            name = frame.function().name
            parts = re.sub(r"\(.*\)$", "", name).split("::")
            if len(parts) >= 2 and parts[-1] == parts[-2].split("<")[0]:
                this = frame.read_var("this")
                objects.add((int(this), str(this.type.strip_typedefs().target().strip_typedefs()
                                            .unqualified())))
        return objects

    def record(self):
        """The step the program stands at: its frames, the objects they reach, what the program
        wrote and read since the last step, and what memcheck found."""
        frames = self.own_frames()
        numbered = [(frame, self.frame_id(frame)) for frame in frames]
        reading = Reading(self.objects, self.runner.blocks, stack_extents(numbered),
                          self.constructing(frames))
        returned = []
        for number, function, value in self.returned:
            entry = {"id": number, "function": function}
            if value is not None:
                try:
                    entry["value"] = reading.describe(value, 0, 0)
                except (gdb.error, gdb.MemoryError, OverflowError):
                    entry["value"] = {"kind": "value", "value": "(cannot be read)"}
            returned.append(entry)
        self.returned = []
        shown = []
        for frame, number in numbered:
            sal = frame.find_sal()
            shown.append(
                {
                    "id": number,
                    "function": function_name(frame),
                    "file": self.own_file(sal.symtab),
                    "line": sal.line,
                    "variables": reading.variables(frame, number),
                }
            )
        self.frames = numbered
        self.objects.frames_left({number for _, number in numbered})
        reading.read_objects()
        reading.annotate([frame["variables"] for frame in shown])
        for call in returned:
            if "value" in call:
                call["value"] = reading.annotated(call["value"])
        step = {"frames": shown, "objects": self.objects.step_states()}
        if returned:
            step["returned"] = returned
        step.update((stream, text) for stream, text in self.runner.written().items() if text)
        step.update(self.input.news())
        errors = self.findings.errors_of(self.runner.reported())
        if errors:
            step["errors"] = errors
        return step

    def ending(self, steps, how):
        """How the run ended, with its words."""
        end = {"how": how}
        last = steps[-1]["frames"][0] if steps and steps[-1]["frames"] else None
        facts = {"steps": len(steps), "last": last, "limit": self.limit, "seconds": self.seconds,
                 "frames": [frame["function"] for frame in steps[-1]["frames"]] if steps else []}
        if how == "exit":
            end["status"] = facts["status"] = self.exit_status
        elif how == "signal":
            end["signal"] = facts["signal"] = self.stopped_by
            facts["meaning"] = SIGNALS.get(self.stopped_by)
            if self.stopped_by == "SIGXFSZ":
                facts["meaning"] = "a file grew past the limit, %s" % box.limit_words(
                    "file_size", self.runner.run["limits"]["file_size"])
            if self.overflowed or "Stack overflow in thread" in self.runner.log():
                end["how"] = "stack"
                facts["stack"] = self.runner.stack_size()
        elif how == "valgrind":
            facts["death"] = self.runner.death_said()
            facts["tool"] = self.runner.RUNS_IT
        threads = sentences.threads_said(self.threads.started_count(), self.threads.placed())
        if threads:
            end["threads"] = self.threads.started_count()
        facts["limits"] = self.runner.limits_reached() + [threads]
        end["said"] = sentences.end_said(end["how"], facts)
        if not self.runner.CHECKED:
            end["unchecked_said"] = sentences.unchecked_said(self.tool["architecture"])
        for stream, kept, dropped in self.runner.outrun():
            end[stream + "_dropped"] = dropped
            end[stream + "_kept"] = kept
            end[stream + "_kept_said"] = sentences.kept_said(stream, kept, dropped)
        return end

    def cut(self):
        """Whether the run was cut at the time limit, by the timer or by run-trace.py."""
        self.timed_out = self.timed_out or box.marked(self.directory, box.CUT)
        return self.timed_out

    def run(self, directory):
        tracer = self
        self.directory = directory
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

        # At the time limit the run ends where the step gdb is taking ends, the program
        # standing still under it: the connection closed in the middle of a step can fail gdb 16
        # ("inferior_thread: Assertion `current_thread_ != nullptr' failed"). A step that has not
        # ended GRACE_SECONDS later is ended by ending the tool's process alone (gdb 16 can wait
        # for ever where vgdb goes first, as when the box is killed whole), and the box after as
        # long again.
        def out_of_time():
            with tracer.cutting:
                if tracer.finished:
                    return
                tracer.timed_out = True
                box.mark(directory, box.CUT)
                # What the box holds as it is cut, which a step that never ended has not sampled.
                tracer.runner.sample()

        def ended_by(kill):
            def end():
                with tracer.cutting:
                    if not tracer.finished:
                        kill()
            return end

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
        gdb.execute("file " + box.gdb_quoted(self.program), to_string=True)
        if "qemu" in self.tool:
            self.runner = Qemu(self.tool["qemu"], self.tool["sysroot"], self.program, directory,
                               self.input.stdin())
        else:
            self.runner = Memcheck(self.tool["memcheck"], self.program, directory,
                                   self.input.stdin())
        self.finished = False  # the last step taken: nothing left to cut
        self.cutting = threading.Lock()  # the time limit's, against the run's end
        timers = [threading.Timer(self.seconds, out_of_time),
                  threading.Timer(self.seconds + box.GRACE_SECONDS,
                                  ended_by(self.runner.end_program)),
                  threading.Timer(self.seconds + 2 * box.GRACE_SECONDS,
                                  ended_by(self.runner.kill_box))]
        for timer in timers:
            start_thread(timer)
        try:
            try:
                gdb.execute(self.runner.connect(), to_string=True)
            except gdb.error:
                if self.cut() or not self.runner.died():
                    raise
                raise TraceError("%s ended before gdb could reach it: %s" % (
                    self.runner.RUNS_IT, self.runner.death_said())) from None
            self.runner.connected()
            return self.trace_run(Exit)
        finally:
            for timer in timers:
                timer.cancel()
            try:
                if gdb.selected_inferior().pid != 0:
                    gdb.execute("kill", to_string=True)
            except gdb.error:
                pass  # the connection is gone with the program
            self.runner.kill()
            self.input.close()

    def signal_goes_on(self):
        """At a stop for a signal: the step the signal stopped, kept aside, and the signal
        delivered. Where the program handles (or ignores) it, the run goes on and the stop was not
        a step; where it does not, the program ends by it, at that step."""
        self.signalled = self.stopped_by
        self.runner.sample()  # before the signal may end valgrind
        if self.stopped_by in ("SIGSEGV", "SIGBUS"):
            # Past the end of its stack, a thread's stack pointer is in no stack memcheck knows.
            self.overflowed = self.runner.stack_overflowed()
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
                    and self.runner.died():
                raise TraceError("%s ended before the program reached main: %s" % (
                    self.runner.RUNS_IT, self.runner.death_said()))
            raise TraceError(
                "the program ended before main (%s): mend the program; `gdb %s` and `run` "
                "there show where" % (self.stopped_by or "exit status %s" % self.exit_status,
                                      self.program))
        gdb.execute("delete", to_string=True)
        machine = dict(memory.machine(), memcheck=self.runner.CHECKED)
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
                self.runner.sample()
                if len(steps) >= self.limit:
                    end = self.ending(steps, "steps")
                    break
                self.step()
                while self.stopped_by is not None and self.alive():
                    fault = self.signal_goes_on()
            except gdb.error:
                if not self.cut():
                    raise
                # Out of time while a step was being read or taken: the steps before it stand.
            if self.running() and not self.cut():  # marked cut from outside gdb, too
                continue
            if self.stopped_by is not None:
                if fault is not None:  # the fault's step: where in the program's own code
                    steps.append(fault)
                    self.carry_into(fault)
                end = self.ending(steps, "signal")
            elif self.at_exit:
                self.runner.sample()
                never_freed = self.objects.never_freed(self.runner.blocks)
                self.resume("continue")
                if self.exit_status is None:
                    raise TraceError("the program did not end after it called _exit")
                end = self.ending(steps, "exit")
                if never_freed:
                    end["never_freed"] = [address_text(address) for address in never_freed]
                    end["never_freed_said"] = sentences.never_freed_said(
                        [self.objects.named(address) for address in never_freed])
            elif self.cut():
                end = self.ending(steps, "time")
            elif self.killed_by is not None:  # a signal no handler can take, such as SIGKILL
                self.stopped_by = signal.Signals(self.killed_by).name
                end = self.ending(steps, "signal")
            elif self.runner.died():
                end = self.ending(steps, "valgrind")
            else:
                end = self.ending(steps, "exit")
            break
        with self.cutting:
            self.finished = True
            box.mark(self.directory, box.DONE)
        # Output written after the last step's line (at exit, or as the fault ended the run).
        for stream, text in self.runner.written().items():
            if end["how"] == "valgrind":
                # What valgrind writes of itself as it dies (its address space, "--PID:0: ...")
                # goes to the program's standard error, but is not the program's.
                text = re.sub(r"(?m)^--\d+:\d+: .*\n?", "", text)
            if text:
                steps[-1][stream] = steps[-1].get(stream, "") + text
        errors = self.findings.errors_of(self.runner.reported())
        if errors:
            steps[-1].setdefault("errors", []).extend(errors)
        for before, step in zip(steps, steps[1:]):
            step["ran"] = model.ran_index(before, step)
        return {
            "format": model.FORMAT,
            "program": os.path.basename(self.program),
            "machine": machine,
            "layouts": memory.layouts,
            "input": self.input.shown(),
            "sources": self.sources,
            "end": end,
            "objects": self.objects.states,
            "steps": steps,
        }

