# SPDX-License-Identifier: MIT
# The trace as its readers see it: the tracer (which writes what ran into each step), run-trace.py
# (which says the run's summary), and the tests of the traces and the pages. No gdb: plain Python.
# The trace's format is in docs/walkthrough.md.

import json

# The trace's format: 4 adds a step's "ran" and the end's "stdout_kept_said" and
# "stderr_kept_said"; 5 the run's "machine" and "layouts", each object's bytes, and where each
# value came from (provenance.py's "since", "made" and "freed_at"); 6 the objects nested in
# others, a pointer's "in" and "member", and an object's "unmade".
FORMAT = 6


def ran_index(before, step):
    """Which frame of the step before has just run its line, as its index there: where a call
    returned since, the caller's (the return let its line finish); otherwise the newest, 0."""
    newest = step["frames"][0]
    return next((k for k, frame in enumerate(before["frames"]) if k > 0
                 and frame["id"] == newest["id"]), 0)


class Trace:
    """A trace, with what each of its steps shows."""

    def __init__(self, data):
        self.data = data
        self.steps = data["steps"]
        self.end = data["end"]

    @classmethod
    def load(cls, path):
        return cls(json.loads(path.read_text(encoding="utf-8")))

    def objects(self, index):
        """The objects at step index (numbered from 0)."""
        return [self.data["objects"][i] for i in self.steps[index]["objects"]]

    def output(self, index=None, stream="stdout"):
        """What the program had written to stream by step index (what the line before it wrote
        included), or, without index, in the whole run."""
        last = len(self.steps) if index is None else index + 1
        return "".join(step.get(stream, "") for step in self.steps[:last])

    def written(self, stream="stdout"):
        """The output so far at each step, in order."""
        written = []
        for step in self.steps:
            written.append((written[-1] if written else "") + step.get(stream, ""))
        return written

    def ran(self, index):
        """The frame, of the step before, whose line ran between it and step index; None at the
        first step."""
        return self.steps[index - 1]["frames"][self.steps[index]["ran"]] if index else None

    def errors(self):
        """memcheck's findings, each as (the index of its step, the error)."""
        return [(i, error) for i, step in enumerate(self.steps) for error in step.get("errors", [])]

    def summary(self):
        """What the command says of the run, a sentence a line: each of memcheck's findings, how
        the run ended, that nothing checked it (under qemu), the objects never freed, the output
        the page does not keep."""
        said = ["at step %d: %s" % (index + 1, error["said"]) for index, error in self.errors()]
        said.append(self.end["said"])
        for key in ("unchecked_said", "never_freed_said", "stdout_kept_said", "stderr_kept_said"):
            if self.end.get(key):
                said.append(self.end[key])
        return said
