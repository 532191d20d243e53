# SPDX-License-Identifier: MIT
# The program's standard streams as the tracer sees them: its output, read from pipes as it is
# written, and how far it has read its input.

import codecs
import os
import select
import signal
import stat
import subprocess
import threading

import gdb

import memory
from sentences import TraceError

# How much of each output stream the trace keeps; the rest is counted, not kept.
OUTPUT_KEPT = 64 * 1024
# The signals gdb takes in its main thread alone (as its own gdb.block_signals blocks them, which
# gdb 13 lacks): one that reaches a thread of ours instead can leave gdb waiting for ever.
GDB_SIGNALS = {signal.SIGCHLD, signal.SIGINT, signal.SIGALRM, signal.SIGWINCH}


def start_thread(thread):
    """Starts a thread of the tracer's own with gdb's signals blocked in it."""
    unblocked = signal.pthread_sigmask(signal.SIG_BLOCK, GDB_SIGNALS)
    try:
        thread.start()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, unblocked)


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
        start_thread(self.thread)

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

