#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Where each value of a trace came from (provenance.py), on traces made by hand, with no gdb:
#   test_provenance.py CASE

import copy
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tracing"))
import provenance  # noqa: E402


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def pointer(name, to):
    return {"name": name, "kind": "pointer", "to": to}


def node(address, word, after, **flags):
    return dict({"address": address, "type": "Word", "fields": [
        {"name": "text", "kind": "string", "value": word}, pointer("next", after)]}, **flags)


def trace_of(steps):
    """A trace of steps, each (main's variables, objects); the objects' states once, by index."""
    states, made = [], []
    for variables, objects in steps:
        indexes = []
        for state in objects:
            if state not in states:
                states.append(state)
            indexes.append(states.index(state))
        made.append({"frames": [{"id": 1, "function": "main", "file": "main.cpp", "line": 1,
                                 "variables": copy.deepcopy(variables)}], "objects": indexes})
    return {"steps": made, "objects": states}


A, B = "0x10", "0x20"
# A list of one node made, a second linked to it, head moved along, the first freed and a new
# node made at its address; what each step's variables' and fields' since, and its objects' made
# and freed_at, are.
STEPS = [
    ([pointer("head", None), {"name": "n", "value": "0"}], []),
    ([pointer("head", A), {"name": "n", "value": "0"}], [node(A, "one", None)]),
    ([pointer("head", A), {"name": "n", "value": "1"}], [node(A, "one", B), node(B, "two", None)]),
    ([pointer("head", B), {"name": "n", "value": "1"}],
     [node(A, "one", B, freed=True), node(B, "two", None)]),
    ([pointer("head", B), {"name": "n", "value": "1"}],
     [node(A, "one", B, freed=True), node(B, "two", None)]),
    ([pointer("head", B), {"name": "n", "value": "1"}], [node(A, "three", B), node(B, "two", None)]),
]
# Each step: the variables' since, and each object's (address, made, freed_at, fields' since).
WANTED = [
    ([0, 0], []),
    ([1, 0], [(A, 1, None, [1, 1])]),
    ([1, 2], [(A, 1, None, [1, 2]), (B, 2, None, [2, 2])]),
    ([3, 2], [(A, 1, 3, [1, 2]), (B, 2, None, [2, 2])]),
    ([3, 2], [(A, 1, 3, [1, 2]), (B, 2, None, [2, 2])]),
    ([3, 2], [(A, 5, None, [5, 5]), (B, 2, None, [2, 2])]),
]


def each_value_since():
    """Each variable and field says the step since which it holds its value, each object the
    step that made it and the one that freed it; a block made again where one was freed is a new
    object, whose fields are all new."""
    trace = trace_of(STEPS)
    provenance.add(trace)
    for index, (step, (variables, objects)) in enumerate(zip(trace["steps"], WANTED)):
        got = [v["since"] for v in step["frames"][0]["variables"]]
        check(got == variables, "step %d: the variables are since %r, not %r"
              % (index, got, variables))
        states = [trace["objects"][i] for i in step["objects"]]
        got = [(s["address"], s["made"], s.get("freed_at"), [f["since"] for f in s["fields"]])
               for s in states]
        check(got == objects, "step %d: the objects are %r, not %r" % (index, got, objects))


def states_once():
    """An object's state is held once however many steps show it, and once for each place its
    values came from: the same node at steps 3 and 4 is one state, the node at 0x10 after it is
    made again another."""
    trace = trace_of(STEPS)
    provenance.add(trace)
    check(trace["steps"][3]["objects"] == trace["steps"][4]["objects"],
          "steps 3 and 4 show %r and %r" % (trace["steps"][3]["objects"],
                                            trace["steps"][4]["objects"]))
    keys = [repr(sorted(state.items())) for state in trace["objects"]]
    check(len(set(keys)) == len(keys), "a state is held twice: %r" % trace["objects"])
    check(len(trace["objects"]) == 5, "%d states, not 5" % len(trace["objects"]))


def values_kept():
    """What the tracer wrote is kept as it was, the since, made and freed_at only added."""
    trace = trace_of(STEPS)
    before = copy.deepcopy(trace)
    provenance.add(trace)
    for index, (old, new) in enumerate(zip(before["steps"], trace["steps"])):
        for was, now in zip(old["frames"][0]["variables"], new["frames"][0]["variables"]):
            check({k: v for k, v in now.items() if k != "since"} == was,
                  "step %d: %r became %r" % (index, was, now))
        for was, now in zip(old["objects"], new["objects"]):
            was, now = before["objects"][was], trace["objects"][now]
            added = {k: v for k, v in now.items() if k not in ("made", "freed_at", "fields")}
            check(added == {k: v for k, v in was.items() if k != "fields"}
                  and [{k: v for k, v in f.items() if k != "since"} for f in now["fields"]]
                  == was["fields"], "step %d: %r became %r" % (index, was, now))


CASES = {case.__name__: case for case in [each_value_since, states_once, values_kept]}


def main():
    if sys.argv[1] == "--list":
        print("\n".join(CASES))
        return
    try:
        CASES[sys.argv[1]]()
    except Failure as failure:
        sys.exit("test_provenance.py: %s: %s" % (sys.argv[1], failure))


if __name__ == "__main__":
    main()
