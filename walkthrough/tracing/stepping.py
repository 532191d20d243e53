# SPDX-License-Identifier: MIT
# Stepping the program under gdb a line at a time through the project's own source: where it is
# (its own files and frames), the step itself, each frame's id from step to step and what each
# call returned, and the threads it starts besides main's, which are not stepped.

import os
import re

import gdb


class Stepper:
    """The program as gdb steps it, and how its run stands: ended (exit_status), stopped by a
    signal (stopped_by), at its exit (at_exit), or out of time (timed_out)."""

    def __init__(self, source_dir):
        self.source_dir = os.path.realpath(source_dir)
        self.sources = {}  # file name as the trace gives it: its lines
        self.skipped = set()  # files gdb has been told to step over
        self.frames = []  # the last step's frames, as (gdb.Frame, id)
        self.frame_count = 0
        self.ended = set()  # the ids of the frames whose call has returned
        self.returned = []  # what the calls that returned since the last step returned
        self.exit_status = None
        self.stopped_by = None
        self.at_exit = False
        self.timed_out = False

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
        # Where no symbol names the function (a library stripped of them, as the cross
        # compilers' are, that a signal stopped in), step cannot start: one instruction first.
        self.resume("step" if named is not None else "stepi")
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
                # Back at the closing brace the step began at, through its clean-up alone: the
                # same line still running (after an array's last element's destructor).
                again = closing == start_line and sal.line == closing and frame == start \
                    and self.same_call(frame)
                # Only a declaration of an object (a class's, or an array of them) is clean-up:
                # another line is a line that runs, as after code in the middle of the function
                # that GCC marks with the closing brace's line (new Pair{...} making its members).
                cleanup = closing is not None and frame == start and sal.line != closing \
                    and declares_object(frame, sal.line)
                if not returned and not again and not cleanup:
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

    def same_call(self, frame):
        """The frame is a call of the last step's, still running, not one made since at the same
        place (the next element's constructor)."""
        return any(earlier.is_valid() and earlier == frame and number not in self.ended
                   for earlier, number in self.frames)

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


def declares_object(frame, line):
    """Whether line declares a local of the frame's, in scope where it stands, that is a class
    object or an array of them: the line the compiler gives that object's destruction."""
    try:
        block = frame.block()
    except RuntimeError:
        return False
    while block is not None and not block.is_global and not block.is_static:
        for symbol in block:
            if symbol.line == line and (symbol.is_variable or symbol.is_argument) and \
                    symbol.type.strip_typedefs().code in (gdb.TYPE_CODE_STRUCT,
                                                          gdb.TYPE_CODE_ARRAY):
                return True
        if block.function is not None:
            break
        block = block.superblock
    return False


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

    def __init__(self, stepper, frame, number):
        super().__init__(frame, internal=True)
        self.stepper = stepper
        self.frame_number = number
        self.function = function_name(frame)

    def stop(self):
        value = self.return_value
        if value is not None:
            # Fetched now: the returned value is gone from the registers at the next step.
            value.fetch_lazy()
        self.stepper.returned.append((self.frame_number, self.function, value))
        self.stepper.ended.add(self.frame_number)
        return False

    def out_of_scope(self):
        # Left another way (an exception, a longjmp): ended, returning nothing.
        self.stepper.ended.add(self.frame_number)



class Threads:
    """The threads the program started besides main's, which the trace does not step: each
    named by its number and the function of the project's own code it was seen in."""

    def __init__(self, stepper):
        self.stepper = stepper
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
                    frames = self.stepper.own_frames()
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

    def started_count(self):
        """How many threads the program started, seen at a stop or not."""
        return max(self.count, len(self.seen))

    def placed(self):
        """The threads seen in the project's own code, by number and function."""
        return [name for name in self.names() if "(" in name]

