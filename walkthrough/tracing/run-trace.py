#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Traces a program's run under gdb and memcheck into a page: the one command that the build, the
tests and the benchmark run.

SETTINGS is the file configure writes (gdb, valgrind, bwrap, the limits and the file the program
reads as its standard input, empty for none, which the options override). The program runs in a
box (box.py) where one can be made, and says so where not. It writes DIRECTORY/trace.json,
DIRECTORY/index.html and what gdb printed, DIRECTORY/gdb.log, and says on its last lines what
went wrong in the run, how it ended, and where the page is. Each --architecture is the same
program built for another architecture, whose run is traced into DIRECTORY/ARCH/ and shown in the
same page (under memcheck, or, for an architecture of the settings' "emulated", under qemu-user
and gdb-multiarch); the lines before the page's say how each ended, which runs the page shows, and
why one asked for (the settings' not_made) is not. It exits 0 where it made the page, whatever the
program did; 1, saying why, where it could not trace the run at all; 130 where it was
interrupted, having ended the run and written no trace.
"""

import argparse
import json
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
PAGE = HERE.parent / "page"  # the page's sources, and what puts them together
# How long past the run's time limit the command cuts the run itself, where the tracer's own
# timer has not: gdb's start and the box's are not in the limit.
CUT_SECONDS = 10
# How long gdb may take after that to end the run and write its trace: far more than it needs, so
# that a gdb that has hung is ended rather than waited on for ever.
ENDING_SECONDS = 60

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(PAGE))
import assemble  # noqa: E402
import box  # noqa: E402
import model  # noqa: E402
import provenance  # noqa: E402


def trace(settings, program, source_dir, directory, boxed=True, arch=None):
    """Runs the tracer; the trace, or None where it failed (having said why). The trace file is
    written under another name and put in place only once whole: a run cut short (Ctrl-C) leaves
    none. A program for an architecture of the settings' "emulated" runs under qemu-user, with the
    gdb that knows it; any other under memcheck."""
    emulated = settings.get("emulated", {}).get(arch)
    tool = {"memcheck": settings["valgrind"]}
    gdb_program = settings["gdb"]
    if emulated is not None:
        tool = {"qemu": emulated["qemu"], "sysroot": emulated["sysroot"], "architecture": arch}
        gdb_program = emulated["gdb"]
    trace_file = directory / "trace.json"
    trace_file.unlink(missing_ok=True)
    if not program.is_file():
        print("walkthrough: there is no program %s to trace" % program, file=sys.stderr)
        return None
    partial = directory / "trace.json.partial"
    run_dir = tempfile.mkdtemp(prefix="walkthrough-")
    gdb = None
    try:
        why = "--unboxed asks so"
        if boxed:
            why = box.probe(settings, run_dir)
            why = why and "bwrap cannot make the box here (%s)" % why
        if why is not None:
            print("walkthrough: the program runs without its box, as you, with your files open "
                  "to it and no limit on its processes: %s" % why, file=sys.stderr)
        traced = box.prepare(settings, run_dir, str(program), why is None)
        arguments = [json.dumps(tool), traced, source_dir, partial, settings["steps"],
                     settings["seconds"], settings["input"], run_dir]
        with open(directory / "gdb.log", "w", encoding="utf-8") as log:
            # No debuginfod: the trace reads nothing from the network, and needs no symbols but
            # the program's own. gdb dies with this command, and its box with it.
            gdb = subprocess.Popen(
                [gdb_program, "-batch", "-nx", "-iex", "set debuginfod enabled off",
                 "-x", str(HERE / "trace.py"),
                 "-ex", "walkthrough-trace " + " ".join(box.gdb_quoted(a) for a in arguments)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.PIPE, text=True,
                preexec_fn=box.die_with_parent)
            stderr = ended(gdb, float(settings["seconds"]) + CUT_SECONDS)
            if stderr is None:
                if not (box.marked(run_dir, box.CUT) or box.marked(run_dir, box.DONE)):
                    # The tracer's timer has not run: the run is cut from here, as the timer
                    # would have: marked, which the tracer reads at the end of its step; then,
                    # each where gdb has not ended, the program killed, and the box.
                    box.mark(run_dir, box.CUT)
                    for program_only in (True, False):
                        stderr = ended(gdb, box.GRACE_SECONDS)
                        if stderr is not None:
                            break
                        box.kill_noted(run_dir, program_only)
                if stderr is None:
                    stderr = ended(gdb, ENDING_SECONDS)
                if stderr is None:
                    print("walkthrough: gdb had not ended %d seconds after the run was cut at its "
                          "time limit of %g seconds; it was killed, and no trace written (gdb's "
                          "output: %s)" % (ENDING_SECONDS, float(settings["seconds"]),
                                           directory / "gdb.log"), file=sys.stderr)
                    return None
        if gdb.returncode == 0 and partial.exists():
            provenance.annotate(partial)
            partial.replace(trace_file)
            return json.loads(trace_file.read_text(encoding="utf-8"))
    finally:
        if gdb is not None and gdb.poll() is None:  # interrupted or hung: gdb, and its box
            gdb.kill()
            gdb.wait()
        partial.unlink(missing_ok=True)
        box.remove(run_dir)
    said = [line for line in stderr.splitlines() if line.startswith("walkthrough: ")]
    print(said[0] if said else "walkthrough: gdb failed (status %d) before the trace was "
          "written:\n%s" % (gdb.returncode, stderr.rstrip()), file=sys.stderr)
    print("walkthrough: (gdb's output: %s)" % (directory / "gdb.log"), file=sys.stderr)
    return None


def ended(gdb, seconds):
    """What gdb wrote on its standard error, once it has ended; None if it has not in time."""
    try:
        return gdb.communicate(timeout=seconds)[1]
    except subprocess.TimeoutExpired:
        return None


def report(trace, page):
    """The run's summary, and where the page is, a line each."""
    for said in model.Trace(trace).summary():
        print("walkthrough: " + said)
    print("walkthrough: the page, %d steps: %s" % (len(trace["steps"]), page))


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("settings", type=Path)
    parser.add_argument("program", type=Path)
    parser.add_argument("source_dir", type=Path)
    parser.add_argument("directory", type=Path)
    parser.add_argument("--steps", type=int)
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--input")
    for name in box.LIMITS:
        parser.add_argument("--" + name.replace("_", "-"), type=int)
    parser.add_argument("--architecture", action="append", default=[],
                        type=lambda given: given.split("=", 1))
    parser.add_argument("--unboxed", action="store_true",
                        help="run as where no box can be made (the benchmark's comparison)")
    options = parser.parse_args()
    # As absolute paths: valgrind would look a bare name up on PATH.
    for name in ("program", "source_dir", "directory"):
        setattr(options, name, getattr(options, name).resolve())
    if options.input:
        options.input = str(Path(options.input).resolve())
    settings = json.loads(options.settings.read_text(encoding="utf-8"))
    for name in ("steps", "seconds", "input", *box.LIMITS):
        if getattr(options, name) is not None:
            settings[name] = getattr(options, name)
    options.directory.mkdir(parents=True, exist_ok=True)
    # Ctrl-C, or a kill, ends the run at once: its gdb and box, its files, no trace.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    try:
        found = trace(settings, options.program, options.source_dir, options.directory,
                      not options.unboxed)
    except KeyboardInterrupt:
        print("walkthrough: interrupted: the run was ended, and no trace written", file=sys.stderr)
        sys.exit(130)
    if found is None:
        sys.exit(1)
    found["architecture"] = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                           capture_output=True, text=True).stdout.strip()
    others = {}
    not_made = dict(settings.get("not_made", {}))
    for arch, program in options.architecture:
        print("walkthrough: tracing the run on %s" % arch)
        (options.directory / arch).mkdir(exist_ok=True)
        other = trace(settings, Path(program).resolve(), options.source_dir,
                      options.directory / arch, not options.unboxed, arch)
        if other is None:
            not_made[arch] = "its run could not be traced, as said above"
            continue
        other["architecture"] = arch
        others[arch] = other
    page = options.directory / "index.html"
    page.write_text(assemble.page(PAGE, found, others), encoding="utf-8")
    for arch, other in others.items():
        print("walkthrough: on %s: %s" % (arch, other["end"]["said"]))
        if "unchecked_said" in other["end"]:
            print("walkthrough: on %s: %s" % (arch, other["end"]["unchecked_said"]))
    if others or not_made:
        print("walkthrough: the page shows the runs on %s" % ", ".join([found["architecture"],
                                                                       *others]))
    for arch, why in not_made.items():
        print("walkthrough: not the run on %s: %s" % (arch, why))
    report(found, page)


if __name__ == "__main__":
    main()
