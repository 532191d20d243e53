#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Traces a program's run under gdb and memcheck into a page: the one command that the build, the
# tests and the benchmark run.
#   run-trace.py SETTINGS PROGRAM SOURCE-DIR DIRECTORY [--steps N] [--seconds S] [--input FILE]
# SETTINGS is the file configure writes (gdb, valgrind, the step and time limits and the file the
# program reads as its standard input, empty for none, which --steps, --seconds and --input
# override). It writes DIRECTORY/trace.json, DIRECTORY/index.html and what gdb
# printed, DIRECTORY/gdb.log, and says on its last lines what went wrong in the run, how it
# ended, and where the page is. It exits 0 where it made the page, whatever the program did, and
# 1, saying why, where it could not trace the run at all.

import argparse
import json
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
import assemble

HERE = Path(__file__).resolve().parent


def gdb_quoted(argument):
    """An argument as gdb's own command line splits it: the paths may hold spaces."""
    return '"%s"' % str(argument).replace("\\", "\\\\").replace('"', '\\"')


def trace(settings, program, source_dir, directory):
    """Runs the tracer; the trace, or None where it failed (having said why)."""
    trace_file = directory / "trace.json"
    trace_file.unlink(missing_ok=True)
    arguments = [settings["valgrind"], program, source_dir, trace_file, settings["steps"],
                 settings["seconds"], settings["input"]]
    with open(directory / "gdb.log", "w", encoding="utf-8") as log:
        # No debuginfod: the trace reads nothing from the network, and needs no symbols but the
        # program's own.
        run = subprocess.run(
            [settings["gdb"], "-batch", "-nx", "-iex", "set debuginfod enabled off",
             "-x", str(HERE / "trace.py"),
             "-ex", "walkthrough-trace " + " ".join(gdb_quoted(a) for a in arguments)],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.PIPE, text=True,
            check=False)
    if run.returncode == 0 and trace_file.exists():
        return json.loads(trace_file.read_text(encoding="utf-8"))
    said = [line for line in run.stderr.splitlines() if line.startswith("walkthrough: ")]
    print(said[0] if said else "walkthrough: gdb failed (status %d) before the trace was "
          "written:\n%s" % (run.returncode, run.stderr.rstrip()), file=sys.stderr)
    print("walkthrough: (gdb's output: %s)" % (directory / "gdb.log"), file=sys.stderr)
    return None


def report(trace, page):
    """The run's errors, how it ended, and where the page is, a line each."""
    for number, step in enumerate(trace["steps"], 1):
        for error in step.get("errors", []):
            print("walkthrough: at step %d: %s" % (number, error["said"]))
    end = trace["end"]
    print("walkthrough: " + end["said"])
    if end.get("never_freed_said"):
        print("walkthrough: " + end["never_freed_said"])
    for stream, name in (("stdout", "output"), ("stderr", "error")):
        if end.get(stream + "_dropped"):
            print("walkthrough: the page keeps the first %d bytes of standard %s; %d more were "
                  "written" % (end[stream + "_kept"], name, end[stream + "_dropped"]))
    print("walkthrough: the page, %d steps: %s" % (len(trace["steps"]), page))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("settings", type=Path)
    parser.add_argument("program", type=Path)
    parser.add_argument("source_dir", type=Path)
    parser.add_argument("directory", type=Path)
    parser.add_argument("--steps", type=int)
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--input")
    options = parser.parse_args()
    # As absolute paths: valgrind would look a bare name up on PATH.
    for name in ("program", "source_dir", "directory"):
        setattr(options, name, getattr(options, name).resolve())
    if options.input:
        options.input = str(Path(options.input).resolve())
    settings = json.loads(options.settings.read_text(encoding="utf-8"))
    for name in ("steps", "seconds", "input"):
        if getattr(options, name) is not None:
            settings[name] = getattr(options, name)
    options.directory.mkdir(parents=True, exist_ok=True)
    found = trace(settings, options.program, options.source_dir, options.directory)
    if found is None:
        sys.exit(1)
    page = options.directory / "index.html"
    page.write_text(assemble.page(HERE, found), encoding="utf-8")
    report(found, page)


if __name__ == "__main__":
    main()
