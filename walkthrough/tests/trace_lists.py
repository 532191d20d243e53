# SPDX-License-Identifier: MIT
# The cases of the lists the fixtures build: their nodes, words, links, frames and owners.

from traces import Trace, built, chain, check, ends_well, ends_with, word_of


def changed_word():
    trace = Trace("markup")
    words = ["one", "two", "</script><img src=x onerror=alert(1)>"]
    ends_well(trace, words)
    built(trace, words)
    chars = {f["value"]: f["chars"] for o in trace.data["objects"] for f in o["fields"]
             if f.get("kind") == "string"}
    check(chars.pop(words[2]) == "heap", "the long word's characters are not on the free store")
    check(set(chars.values()) == {"inside"}, "short words' characters are not in their nodes")


def sixth_word():
    trace = Trace("six")
    words = ["one", "two", "three", "four", "five", "six"]
    ends_well(trace, words)
    built(trace, words)


def tail_loop():
    trace = Trace("tail")
    words = ["one", "two", "three"]
    ends_well(trace, words)
    built(trace, words)
    # Once the list is built, as the printing starts, tail points at its last node.
    index = trace.at(trace.line("for (Word* temp = head;"))[0]
    last = [o["address"] for o in trace.objects(index) if word_of(o) == "three"]
    check(trace.variable(index, "tail", frame=-1).get("to") in last,
          "tail does not point at the last node")


def for_cursor():
    """A for loop's variable is set each time its line comes round, about to move on from each
    node in turn."""
    trace = Trace("tail")
    line = trace.line("for (Word* temp = head;")
    steps = trace.at(line)
    check(len(steps) == 4, "the for line comes round %d times" % len(steps))
    first, *again = steps
    check(trace.variable(first, "temp").get("set") is False,
          "temp is set before its initialiser ran")
    pointed = []
    for index in again:
        temp = trace.variable(index, "temp")
        check(temp.get("kind") == "pointer", "step %d: temp is %r" % (index + 1, temp))
        nodes = {o["address"]: o for o in trace.objects(index)}
        pointed.append(word_of(nodes[temp["to"]]) if temp["to"] else None)
    check(pointed == ["one", "two", "three"], "temp points at %r" % pointed)


def inserted_in_middle():
    trace = Trace("insert")
    words = ["one", "two", "three"]
    ends_well(trace, words)
    index = built(trace, words)
    made = {}
    for step in range(index + 1):
        for o in trace.objects(step):
            made.setdefault(word_of(o), step)
    check(made["two"] > made["three"], "the middle node was not made last")


def replaced_node():
    """A node deleted and another made at once: the old one freed once, the new one holding its
    own word, the list whole."""
    trace = Trace("replace")
    words = ["one", "deux", "three"]
    ends_well(trace, words)
    index = built(trace, words)
    shown = trace.objects(index)
    reached = [word_of(o) for o in shown if not o.get("freed")]
    check(sorted(reached) == sorted(words), "the nodes not freed hold %r" % reached)
    old = [o for o in shown if o.get("freed")]
    check(len(old) == 1 and word_of(old[0]) == "two", "the freed node is %r" % old)
    # Each object's block freed at one step, never twice.
    freed_at = {}
    for step in range(len(trace.steps)):
        for o in trace.objects(step):
            if o.get("freed") and o["address"] not in freed_at:
                freed_at[o["address"]] = step
    check(len(freed_at) == 4, "%d blocks freed, not the four made" % len(freed_at))


def leak():
    trace = Trace("leak")
    check(trace.end["how"] == "exit" and trace.end["status"] == 0, "the run ended %r" % trace.end)
    last = trace.objects(len(trace.steps) - 1)
    made = sorted(o["address"] for o in last)
    check(len(made) == 3 and not any(o.get("freed") for o in last), "the nodes are %r" % last)
    check(sorted(trace.end.get("never_freed", [])) == made,
          "never freed: %r, not %r" % (trace.end.get("never_freed"), made))
    said = "3 of the program's objects were never freed: the node holding \"one\", the node " \
        "holding \"two\", the node holding \"three\"."
    check(trace.end.get("never_freed_said") == said,
          "the end says %r" % trace.end.get("never_freed_said"))


def recursion():
    """Each call is a frame of its own: its id the same from step to step, another call's
    another."""
    trace = Trace("recursion")
    ends_well(trace, ["one", "two", "three"])
    deepest = max(range(len(trace.steps)), key=lambda i: len(trace.steps[i]["frames"]))
    calls = [f for f in trace.steps[deepest]["frames"] if f["function"] == "print"]
    check(len(calls) == 4, "%d calls of print at the deepest step" % len(calls))
    check(len({f["id"] for f in calls}) == 4, "the calls share ids: %r" % calls)
    # Every step of the outermost call, word pointing at "one", has that call's id.
    outer = calls[-1]["id"]
    for index in range(len(trace.steps)):
        for frame in trace.steps[index]["frames"]:
            if frame["id"] == outer:
                check(frame["function"] == "print", "the outer call's id names %r" % frame)


def no_line_skipped():
    """Each line of the loop's body gets its step in every turn, the first too, where the call
    into the standard library is stepped out of for the first time."""
    trace = Trace("numbered")
    ends_well(trace, ["3", "2", "1"])
    body = [trace.line(text) for text in ("std::to_string(i)", "new Word(label)",
                                          "made->next = head", "head = made;")]
    lines = [step["frames"][0]["line"] for step in trace.steps
             if step["frames"][0]["function"] == "main"]
    turns = [lines[i : i + len(body)] for i, line in enumerate(lines) if line == body[0]]
    check(turns == [body] * 3, "the loop's turns ran the lines %r, not %r three times"
          % (turns, body))
    for index in trace.at(body[1]):
        check(trace.steps[index + 1]["frames"][0]["function"] == "Word::Word",
              "step %d: the constructor's step does not follow the new node's line" % (index + 2))


def node_on_stack():
    """A local Word is main's: drawn in its frame, as the object itself, never unreached, the
    pointer to it and from it followed."""
    trace = Trace("stack")
    words = ["one", "two", "three"]
    ends_with(trace, words)
    index = built(trace, words)
    main = trace.steps[index]["frames"][-1]
    w = trace.variable(index, "w", frame=-1)
    check(w.get("kind") == "object", "w is %r, not an object" % w)
    nodes = {o["address"]: o for o in trace.objects(index)}
    check(nodes[w["at"]].get("frame") == main["id"] and word_of(nodes[w["at"]]) == "two",
          "w's object is %r, not main's, holding two" % nodes.get(w["at"]))
    others = [o for o in nodes.values() if o["address"] != w["at"]]
    check(len(others) == 2 and not any("frame" in o for o in others),
          "the nodes of new are %r, not on the free store" % others)


def array_of_words(trace=None):
    """An array of main's: its elements main's, each with its index, made by calls each with a
    frame of its own; new[]'s elements on the free store, indexed in their block; after return
    the array's declaration is never the line about to run."""
    trace = trace or Trace("array")
    words = ["one", "two", "three", "four", "five"]
    ends_with(trace, words)
    index = built(trace, words)
    array = trace.variable(index, "words", frame=-1)
    check(array.get("kind") == "array" and len(array["elements"]) == 3, "words is %r" % array)
    nodes = {o["address"]: o for o in trace.objects(index)}
    main = trace.steps[index]["frames"][-1]["id"]
    for position, address in enumerate(array["elements"]):
        node = nodes[address]
        check(node.get("frame") == main and node.get("index") == position
              and node.get("array") == array["elements"][0] and word_of(node) == words[position],
              "words[%d] is %r" % (position, node))
    more = trace.variable(index, "more", frame=-1)["to"]
    block = sorted((o["index"], word_of(o)) for o in nodes.values() if o.get("array") == more)
    check(block == [(0, "four"), (1, "five")] and "frame" not in nodes[more],
          "new[]'s elements are %r" % block)
    made = {f["id"] for step in trace.steps[:index] for f in step["frames"]
            if f["function"] == "Word::Word"}
    check(len(made) == 5, "the five constructions have the frames %r" % sorted(made))
    declared = trace.line("Word words[3] =")
    after = trace.at(trace.line("return 0;"))[-1]
    again = [i for i in trace.at(declared) if i > after]
    check(not again, "after return, the declaration is about to run at steps %r" % again)
    made_in_order(trace, declared, 3, "words")
    made_in_order(trace, trace.line("new Word[2]"), 2)
    one_step_a_line(trace)


def made_in_order(trace, line, count, variable=None):
    """While the array of line is made, at each step in an element's constructor: the array's
    count elements, those before it made, it being made, those after it not made yet; a local
    array (variable) shown as the array."""
    steps = [i for i, step in enumerate(trace.steps) if step["frames"][0]["function"] ==
             "Word::Word" and len(step["frames"]) > 1 and step["frames"][1]["line"] == line]
    check(len(steps) == count, "line %d's constructors run at the steps %r" % (line, steps))
    for made, index in enumerate(steps):
        this = trace.variable(index, "this")["to"]
        shown = trace.objects(index)
        (first,) = [o.get("array") for o in shown if o["address"] == this]
        elements = sorted((o for o in shown if first and o.get("array") == first),
                          key=lambda o: o["index"])
        states = ["being made" if o.get("building") else "not made" if o.get("unmade")
                  else word_of(o) for o in elements]
        made_words = {o["address"]: word_of(o) for o in trace.objects(steps[-1] + 1)}
        want = [made_words.get(o["address"]) for o in elements[:made]] + ["being made"] + \
            ["not made"] * (count - made - 1)
        check(len(elements) == count and states == want,
              "step %d, line %d's element %d being made: the array shows %r"
              % (index + 1, line, made, states))
        shown_as = trace.variable(index, variable, frame=-1) if variable else {"kind": "array"}
        check(shown_as.get("kind") == "array", "step %d: %s is %r while it is made"
              % (index + 1, variable, shown_as))


def one_step_a_line(trace):
    """No line's step comes twice over in a row, the same frames at the same line, with no call
    returned between."""
    for index in range(1, len(trace.steps)):
        before, step = trace.steps[index - 1], trace.steps[index]
        same = [(f["id"], f["line"]) for f in before["frames"]] == \
            [(f["id"], f["line"]) for f in step["frames"]]
        check(not same or "returned" in step, "steps %d and %d are both line %d of %s"
              % (index, index + 1, step["frames"][0]["line"], step["frames"][0]["function"]))


def uncounted_array(trace=None):
    """new[] of a class without a destructor keeps no count: its elements are as many as its
    block holds, each in the block by index, shown as soon as it is made; while they are made,
    those not yet made are said so, where memcheck has seen that their bytes were never set."""
    trace = trace or Trace("plain")
    words = ["one", "two", "three"]
    ends_with(trace, words)
    line = trace.line("new Word[3]")
    if trace.data["machine"]["memcheck"]:
        made_in_order(trace, line, 3)
    index = trace.at(line + 1)[0]
    first = trace.variable(index, "words", frame=-1)["to"]
    block = sorted((o["index"], word_of(o)) for o in trace.objects(index)
                   if o.get("array") == first and "frame" not in o)
    check(block == [(0, "one"), (1, "two"), (2, "three")], "new[]'s elements are %r" % block)
    built_at = next(i for i in range(len(trace.steps))
                    if trace.variable(i, "words", frame=-1).get("to")
                    and chain(trace, i, "words") == words)
    check(built_at > index, "the list is whole before it is linked")
    one_step_a_line(trace)


def held_in(trace, index, entry):
    """The object a pointer entry points at, at step index: an object, or an object held in a
    member of another (its "in" and "member")."""
    objects = {o["address"]: o for o in trace.objects(index)}
    held = objects[entry.get("in", entry["to"])]
    for name in entry["member"].split(".") if "in" in entry else []:
        (held,) = [f for f in held["fields"] if f["name"] == name and f.get("kind") == "nested"]
    return held


def along(trace, index, entry, most):
    """The words of the list at step index from the pointer entry on, along the next of each
    object or member it reaches, at most one more than most."""
    found = []
    while entry.get("to") is not None and len(found) <= most:
        held = held_in(trace, index, entry)
        found.append(word_of(held))
        (entry,) = [f for f in held["fields"] if f["name"] == "next"]
    return found


def nested_members():
    """Words held by value in a Pair, in main's frame and on the free store: each drawn in its
    owner, never an object of its own nor one no longer reached; pointers to them say which
    member of which object they point at, a first member told from its owner; while the Pair is
    made, its members made in order."""
    trace = Trace("nested")
    words = ["one", "two", "three", "four", "five"]
    ends_with(trace, words)
    index = trace.at(trace.line("for (Word* temp"))[0]
    shown = trace.objects(index)
    check(sorted((o["type"], "frame" in o) for o in shown) ==
          [("Pair", False), ("Pair", True), ("Word", False)], "the objects are %r"
          % [(o["type"], o["address"]) for o in shown])
    pair = trace.variable(index, "pair", frame=-1)["at"]
    more = trace.variable(index, "more", frame=-1)
    check(more.get("to") and "in" not in more, "more, a Pair*, is %r" % more)
    head = trace.variable(index, "head", frame=-1)
    check((head.get("to"), head.get("in"), head.get("member")) == (pair, pair, "first"),
          "head, at the Pair's first member, is %r" % head)
    found = along(trace, index, head, len(words))
    check(found == words, "the list along the members reads %r" % found)
    ran = {step["frames"][0]["line"] for step in trace.steps}
    lost = [text for text in ("Word* head = &pair.first;", "pair.first.next = &pair.second;")
            if trace.line(text) not in ran]
    check(not lost, "the lines %r never get a step" % lost)
    for step in range(len(trace.steps)):
        objects = trace.objects(step)
        inside = [(o["address"], p["address"]) for o in objects for p in objects
                  if o is not p and int(p["address"], 16) <= int(o["address"], 16)
                  < int(p["address"], 16) + p["size"]]
        check(not inside, "step %d: objects inside others: %r" % (step + 1, inside))
    line = trace.line("Pair pair{")
    made = [i for i, step in enumerate(trace.steps) if step["frames"][0]["function"] ==
            "Word::Word" and step["frames"][1]["line"] == line]
    states = []
    for step in made:
        owners = [o for o in trace.objects(step) if o["type"] == "Pair"]
        check(len(owners) == 1, "step %d, while pair is made: the objects are %r"
              % (step + 1, [(o["type"], o["address"]) for o in trace.objects(step)]))
        owner = owners[0]
        states.append(["being made" if f.get("building") else "not made" if f.get("unmade")
                       else word_of(f) if "fields" in f else "not read" for f in owner["fields"]])
    check(states == [["being made", "not made"], ["one", "being made"]],
          "while pair is made, its members are %r" % states)


def nested_array():
    """An array of Words that is a member of a Bucket on the free store: drawn in the Bucket, its
    elements by index; a pointer to its first element, at the Bucket's address, told from one to
    the Bucket."""
    trace = Trace("bucket")
    words = ["one", "two"]
    ends_with(trace, words)
    index = trace.at(trace.line("for (Word* temp"))[0]
    (bucket,) = trace.objects(index)
    head = trace.variable(index, "head", frame=-1)
    check((head.get("in"), head.get("member")) == (bucket["address"], "words.[0]"),
          "head, at the array's first element, is %r" % head)
    found = along(trace, index, head, len(words))
    check(found == words, "the list along the elements reads %r" % found)


def vector_of_words():
    """std::vector<Word>'s elements on the free store, in its block by index, the vector owning
    them; each temporary pushed back gone once destroyed."""
    trace = Trace("vector")
    words = ["one", "two", "three"]
    ends_with(trace, words)
    index = trace.at(trace.line("for (Word* temp"))[0]
    vector = trace.variable(index, "words", frame=-1)
    check(vector.get("kind") == "pointer" and vector.get("owns") and vector.get("count") == 3,
          "the vector is %r" % vector)
    shown = trace.objects(index)
    elements = sorted((o.get("index"), word_of(o)) for o in shown
                      if o.get("array") == vector["to"] and "frame" not in o)
    check(elements == [(0, "one"), (1, "two"), (2, "three")], "its elements are %r" % elements)
    check(len(shown) == 3, "%d objects, the temporaries not gone" % len(shown))
    for line in ("push_back(Word(\"two\"))", "push_back(Word(\"three\"))"):
        (at,) = [i for i in trace.at(trace.line(line))]
        left = [o for o in trace.objects(at) if "frame" in o]
        check(not left, "before %s, the temporaries %r are still there" % (line, left))


def owned_list(name, owner):
    """A list held by smart pointers: each pointer says it owns, the nodes are the list, each
    node made at a step of its own, inside its own line's call; the frees at the closing brace
    each a step."""
    trace = Trace(name)
    words = ["one", "two", "three"]
    ends_with(trace, words)
    index = built(trace, words)
    head = trace.variable(index, "head", frame=-1)
    check(head.get("owns"), "head is %r, not said to own" % head)
    links = [f for o in trace.objects(index) for f in o["fields"] if f.get("kind") == "pointer"]
    check(len(links) == 3 and all(f.get("owns") for f in links), "the links are %r" % links)
    made = [step["frames"][1]["line"] for step in trace.steps
            if step["frames"][0]["function"] == "Word::Word"]
    lines = [trace.line("%s<Word>(\"%s\")" % (owner, word)) for word in words]
    check(sorted(set(made)) == lines, "the constructions run in the lines %r, not %r"
          % (made, lines))
    freed = []
    for step in range(len(trace.steps)):
        now = {o["address"] for o in trace.objects(step) if o.get("freed")}
        freed.append(len(now))
    check(freed[-1] == 3 and sorted(set(freed)) == [0, 1, 2, 3],
          "the frees are not a step each: %r" % freed)


def unique_list():
    owned_list("unique", "make_unique")


def shared_list():
    trace = Trace("shared")
    last = trace.variable(len(trace.steps) - 1, "last", frame=-1)
    check(last.get("owns") and last.get("to"), "last is %r" % last)
    owned_list("shared", "make_shared")


def returned_list():
    """Where a function returns, the step says what: build's pointer, the list's first node."""
    trace = Trace("build")
    words = ["one", "two", "three"]
    ends_with(trace, words)
    returns = [(i, r) for i, step in enumerate(trace.steps) for r in step.get("returned", [])
               if r["function"] == "build"]
    check(len(returns) == 1, "build returns at %r" % returns)
    index, call = returns[0]
    nodes = {o["address"]: o for o in trace.objects(index)}
    value = call.get("value", {})
    check(value.get("kind") == "pointer" and word_of(nodes[value["to"]]) == "one",
          "build returned %r" % value)
    check(trace.steps[index - 1]["frames"][0]["function"] == "build"
          and trace.steps[index]["frames"][0]["function"] == "main",
          "the return is not said at the step back in main")
    release = [r for step in trace.steps for r in step.get("returned", [])
               if r["function"] == "release"]
    check(len(release) == 1 and "value" not in release[0], "release returns %r" % release)


def many_nodes():
    trace = Trace("many")
    words = [chr(c) for c in range(ord("a"), ord("z") + 1)]
    ends_with(trace, words)
    built(trace, words)


# The cases, as test_trace.py lists them.
CASES = [
    changed_word, sixth_word, tail_loop, for_cursor, inserted_in_middle, replaced_node, leak,
    recursion, no_line_skipped, node_on_stack, array_of_words, uncounted_array, nested_members,
    nested_array, vector_of_words, unique_list, shared_list, returned_list, many_nodes]
