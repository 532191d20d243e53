# SPDX-License-Identifier: MIT
# The cases of the list as drawn: its boxes linked in order, in frames and on the free store,
# freed, never freed, dangling, owned, returned, and the run a fault stopped.

import json

from pages import BUILD, EXPECTED, FIXTURES, Page, check, lines, loop_end, matches_trace, \
    walked, whole_list, word_of


def printing_loop_end(browser):
    whole_list(Page(browser, BUILD), EXPECTED, lines(EXPECTED))


def every_node_freed_at_the_end(browser):
    page = Page(browser, BUILD)
    first_freed = next((i for i in range(len(page.steps))
                        if any(o.get("freed") for o in page.objects(i))), None)
    check(first_freed is not None, "no node is ever freed")
    check(first_freed > loop_end(page, EXPECTED)[0],
          "a node is freed before the printing loop ends")
    page.go(first_freed + 1)
    said = page.view()["said"]
    check("The node holding %s is freed." % json.dumps(lines(EXPECTED)[0]) in said,
          "step %d, which frees the first node, says %r" % (first_freed + 1, said))
    page.key("End")
    view = page.view()
    matches_trace(page, view, len(page.steps) - 1)
    check(len(view["nodes"]) == len(lines(EXPECTED)), "%d boxes at the end" % len(view["nodes"]))
    for node in view["nodes"]:
        check(node["freed"] and node["title"].endswith("freed"),
              "%s is not shown freed" % node["address"])


def six_words(browser):
    expected = EXPECTED + "six\n"
    whole_list(Page(browser, FIXTURES / "six"), expected, lines(expected))


# The problem's text as drawn, and whether it is drawn at all.
PROBLEM = """
const problem = document.getElementById("problem");
return [problem.innerText, problem.getClientRects().length > 0];
"""


def fault_is_shown(browser):
    """A run stopped by a signal: its page ends at the fault's line, saying so and what memcheck
    found there, with the output written up to then."""
    page = Page(browser, FIXTURES / "null")
    page.key("End")
    view = page.view()
    last = len(page.steps) - 1
    matches_trace(page, view, last)
    text, shown = browser.script(PROBLEM)
    newest = page.steps[last]["frames"][0]
    for words in [page.trace["end"]["said"], "SIGSEGV",
                  "line %d of %s" % (newest["line"], newest["file"]), "null pointer"]:
        check(shown and words in text and words in view["said"],
              "the last step does not show %r: %r" % (words, text))
    check(view["output"] == "one\ntwo\n", "the output shows %r" % view["output"])
    page.key("Home")
    check(not browser.script(PROBLEM)[1], "the first step shows a problem")


def never_freed_is_shown(browser):
    page = Page(browser, FIXTURES / "leak")
    page.key("End")
    view = page.view()
    matches_trace(page, view, len(page.steps) - 1)
    never = page.trace["end"]["never_freed"]
    check(sorted(n["address"] for n in view["nodes"]) == sorted(never),
          "the boxes are not the nodes never freed")
    for node in view["nodes"]:
        check(node["title"].endswith("never freed"), "%r is not said never freed" % node["title"])
    check("%d of the program's objects were never freed" % len(never) in view["said"],
          "the last step says %r" % view["said"])


def list_in_order(browser):
    """The inserted node, made last, is drawn between its neighbours once it is linked."""
    page = Page(browser, FIXTURES / "insert")
    index = next(i for i, step in enumerate(page.steps) if step.get("stdout"))  # built by then
    page.go(index + 1)
    view = page.view()
    matches_trace(page, view, index)
    drawn = [word_of(node) for node in view["nodes"]]
    check(drawn == ["one", "two", "three"], "the boxes are drawn in the order %r" % drawn)
    tops = [node["box"][1] for node in view["nodes"]]
    check(tops == sorted(tops), "the boxes are not laid out down the page in order: %r" % tops)


def dangling_is_said(browser):
    """Where a pointer is left at a freed node, the words say so, and its arrow is wholly the
    colour of freed things."""
    page = Page(browser, BUILD)
    page.key("End")
    view = page.view()
    matches_trace(page, view, len(page.steps) - 1)
    outer = page.steps[-1]["frames"][-1]
    dangling = [v["name"] for v in outer["variables"] if v.get("kind") == "pointer" and v["to"]]
    check(dangling, "no variable of the outermost frame points anywhere at the end")
    for name in dangling:
        check("%s points at the freed node that held" % name in view["said"]
              and "left dangling" in view["said"], "the words do not say %s dangles: %r"
              % (name, view["said"]))
    colours = browser.script("""
      return Array.from(document.querySelectorAll("#arrows path.dangling")).map((p) => {
        const tip = document.querySelector(p.getAttribute("marker-end").slice(4, -1) + " path");
        return [getComputedStyle(p).stroke, getComputedStyle(tip).fill];
      });""")
    check(colours and all(stroke == fill for stroke, fill in colours),
          "a dangling arrow's line and tip differ: %r" % colours)


def title_index(node):
    return node["title"].split("]")[0] + "]" if node["title"].startswith("[") else None


def objects_in_frames(browser):
    """The stack fixture and the array fixture: a frame's objects drawn inside its frame, the
    rest on the free store, every arrow to and from them drawn; an array's elements side by
    side, each titled with its index, and, while the array is made, the element being made and
    those not yet made titled so."""
    unmade = 0
    for name in ("stack", "array"):
        page = Page(browser, FIXTURES / name)
        views = walked(page)
        for index, view in enumerate(views):
            frames = {address for f in view["frames"] for address in f["objects"]}
            for node in view["nodes"]:
                (object_,) = [o for o in page.objects(index) if o["address"] == node["address"]]
                check((node["address"] in frames) == ("frame" in object_),
                      "%s, step %d: %s is drawn in the wrong place" % (name, index + 1,
                                                                       node["address"]))
                # An element of an array being made: the one being made, and those not yet.
                state = "being made" if object_.get("building") else \
                    "not yet made" if object_.get("unmade") else None
                unmade += bool(object_.get("unmade"))
                check(state is None or node["title"].endswith(", " + state),
                      "%s, step %d: %s is titled %r" % (name, index + 1, node["address"],
                                                        node["title"]))
    check(unmade, "no element of an array is drawn not yet made")
    view = views[-1]
    rows = dict((row[0], row[1]) for row in view["frames"][-1]["rows"])
    (elements,) = [boxes for boxes in view["frames"][-1]["held"] if len(boxes) == 3]
    nodes = {node["address"]: node for node in view["nodes"]}
    check([title_index(nodes[a]) for a in elements] == ["[0]", "[1]", "[2]"],
          "the array's boxes are titled %r" % [nodes[a]["title"] for a in elements])
    check(nodes[elements[0]]["box"][1] == nodes[elements[1]]["box"][1],
          "the array's first two elements are not side by side")
    heap = [n for n in view["nodes"] if n["address"] not in elements]
    check(len(heap) == 2 and heap[0]["box"][1] == heap[1]["box"][1]
          and [title_index(n) for n in heap] == ["[0]", "[1]"],
          "new[]'s elements are not side by side, by index: %r" % heap)
    check("more" in rows, "main's rows are %r" % rows)


def nested_in_owner(browser):
    """The nested and bucket fixtures, every step matching its trace: each Word held in a Pair
    (or in an array in a Bucket) drawn inside its owner's box, every arrow to one ending on it
    there (a first member's told from its owner's), none said to be no longer reached; the words
    name a member by its word; while pair is made, its members being made and not made yet."""
    for name in ("bucket", "nested"):  # an array of them in a member too
        page = Page(browser, FIXTURES / name)
        views = walked(page)
        for index, view in enumerate(views):
            check("no longer reached" not in view["said"],
                  "%s, step %d says %r" % (name, index + 1, view["said"]))
    source = page.trace["sources"]["walkthrough/fixtures/nested.cpp"]
    linked = source.index("    pair.first.next = &pair.second;") + 1
    (after,) = [i for i in range(1, len(page.steps)) if page.model.ran(i)["line"] == linked]
    said = views[after]["said"]
    check('The next of the node holding "one" now points at the node holding "two".' in said,
          "step %d, which links the two members, says %r" % (after + 1, said))
    printing = next(i for i, view in enumerate(views) if view["output"])
    view = views[printing]
    held = {n["target"] for n in view["nested"]}
    check(len(held) == 4 and all(any(a["to"] == t for a in view["arrows"]) for t in held),
          "step %d: the nested boxes %r, not each an arrow's end" % (printing + 1, held))
    making = [view["nested"] for view in views if any("being made" in n["title"]
                                                      for n in view["nested"])]
    check(making and making[0][1]["title"].endswith("not yet made"),
          "while pair is made, its second member is %r" % (making[:1],))


def owns_is_said(browser):
    """The unique_ptr fixture: each owning pointer says so; the frees at the closing brace a
    step each, said."""
    page = Page(browser, FIXTURES / "unique")
    views = walked(page)
    built = views[next(i for i, output in enumerate(page.output) if output)]  # once printing
    owning = [row[1] for node in built["nodes"] for row in node["rows"] if row[0] == "next"]
    owning += [row[1] for row in built["frames"][-1]["rows"] if row[0] == "head"]
    check(len(owning) == 4 and all(text.startswith("owns ") for text in owning),
          "the owning pointers show %r" % owning)
    freed = [(index + 1, v["said"].count("is freed.")) for index, v in enumerate(views)
             if "is freed." in v["said"]]
    check(len(freed) == 3 and all(count == 1 for _, count in freed),
          "the frees are said at the steps %r (step, how many)" % freed)


def return_is_said(browser):
    """The build fixture: the step after build returns says what it returned."""
    page = Page(browser, FIXTURES / "build")
    views = walked(page)
    said = [v["said"] for v in views if "build returned" in v["said"]]
    check(len(said) == 1 and 'build returned the node holding "one".' in said[0],
          "the return is said %r" % said)


# The cases, by name, with the view each runs in (browsers.py), as test_page.py lists them.
CASES = {case.__name__: (case, "desktop") for case in [
    printing_loop_end, every_node_freed_at_the_end, six_words, fault_is_shown,
    never_freed_is_shown, list_in_order, dangling_is_said, objects_in_frames, nested_in_owner,
    owns_is_said, return_is_said]}
