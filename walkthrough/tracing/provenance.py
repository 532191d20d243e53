# SPDX-License-Identifier: MIT
# Where each value of a trace came from, worked out from its consecutive steps and written into
# it, so that the page reads it and guesses none: each variable's and each field's "since", the
# step (numbered from 0) at which it came to hold what it holds; each object's "made", the step
# at which it appeared, and "freed_at", the step at which it was freed.

import json


def value(entry):
    """What an entry holds, as it is compared with the step before."""
    return json.dumps({k: v for k, v in entry.items() if k != "since"}, sort_keys=True)


def add(trace):
    """Adds where each value came from to trace, a trace as the tracer wrote it."""
    variables = {}  # (frame id, name): (value, since)
    fields = {}  # (address, name): (value, since)
    lives = {}  # address: the object as last seen, with its made and freed_at
    states, indexes = [], {}  # the objects' states, with where their values came from, once
    for index, step in enumerate(trace["steps"]):
        for frame in step["frames"]:
            for variable in frame["variables"]:
                key = (frame["id"], variable["name"])
                variable["since"] = since(variables, key, value(variable), index)
        objects = []
        for number in step["objects"]:
            state = dict(trace["objects"][number])
            address = state["address"]
            was = lives.get(address)
            # A block freed and made again at the same address is a new object, and so is an
            # array's element once its constructor reaches it.
            if was is None or was["type"] != state["type"] or any(
                    was.get(flag) and not state.get(flag) for flag in ("freed", "unmade")):
                state["made"] = index
                for key in [key for key in fields if key[0] == address]:
                    del fields[key]
            else:
                state["made"] = was["made"]
            if state.get("freed"):
                state["freed_at"] = was["freed_at"] if was and was.get("freed") else index
            state["fields"] = stamped(state["fields"], fields, address, "", index)
            lives[address] = state
            key = json.dumps(state, sort_keys=True)
            if key not in indexes:
                indexes[key] = len(states)
                states.append(state)
            objects.append(indexes[key])
        step["objects"] = objects
    trace["objects"] = states


def stamped(entries, seen, address, prefix, index):
    """An object's fields with their since, and those of the objects nested in them (a Word held
    in a Pair) each by its dotted name."""
    shown = []
    for field in entries:
        name = prefix + field["name"]
        field = dict(field, since=since(seen, (address, name), value(field), index))
        if field.get("kind") == "nested":
            field["fields"] = stamped(field["fields"], seen, address, name + ".", index)
        shown.append(field)
    return shown


def since(seen, key, held, index):
    """The step since which key has held held, as seen at step index."""
    was = seen.get(key)
    first = was[1] if was and was[0] == held else index
    seen[key] = (held, first)
    return first


def annotate(path):
    """Adds where each value came from to the trace in the file path."""
    trace = json.loads(path.read_text(encoding="utf-8"))
    add(trace)
    path.write_text(json.dumps(trace, separators=(",", ":"), ensure_ascii=False),
                    encoding="utf-8")
