# SPDX-License-Identifier: MIT
# What the cases of the pages share: a page open in a browser with the trace it was made from,
# its view read from the DOM, the checks that the view is the trace's step, and the steps found
# by what they show.

import json
import os
from pathlib import Path

import model  # the tracer's, on the path test_page.py gives
from browsers import Failure

WALKTHROUGH = Path(__file__).resolve().parent.parent
SOURCE = WALKTHROUGH.parent  # the source directory, which the traces name files from
RUN_TRACE = WALKTHROUGH / "tracing" / "run-trace.py"

# Unset where the cases are only listed.
BUILD = Path(os.environ.get("WALKTHROUGH_BUILD", "."))
FIXTURES = Path(os.environ.get("WALKTHROUGH_FIXTURES", "."))
EXPECTED = os.environ.get("WALKTHROUGH_EXPECTED") and \
    Path(os.environ["WALKTHROUGH_EXPECTED"]).read_text(encoding="utf-8")
NODE_MODULES = Path(os.environ.get("WALKTHROUGH_NODE_MODULES", "."))

# What the page shows, read from its DOM: the counter, the words, the marked source line, each
# frame's and each box's rows (a pointer's row with the address it points at), and each arrow's
# two ends and each dot, in the page's coordinates, as the browser laid them out.
VIEW = """
// Where boxes glide to their places, as they are once there.
document.getAnimations().forEach((animation) => animation.finish());
const all = (selector, root) => Array.from((root || document).querySelectorAll(selector));
const box = (e) => {
  const r = e.getBoundingClientRect();
  return [r.left, r.top, r.right, r.bottom];
};
// A value's text, without the notes beside it (its old value struck through), which changes()
// reads.
const value = (cell) => Array.from(cell.childNodes).filter((n) => !(n.classList
  && n.classList.contains("note"))).map((n) => n.textContent).join("").replace(/^ /, "");
// A pointer's row with what it points at: an object's address, or, for an object held in
// another's member, the other's address and the member's name.
const rows = (root) => all(":scope > table > tbody > tr", root).map((r) => [r.cells[0].textContent,
  value(r.cells[1]), r.cells[1].dataset.target || null]);
// The boxes drawn for each row of a frame's: the object in it, or the array drawn under the
// frame's variables for it.
const held = (root) => all(":scope > table > tbody > tr", root).map((r) => all(".node",
  r.cells[1].dataset.holds ? root.querySelector(':scope > .frame-array[data-variable="' +
    r.cells[1].dataset.holds + '"]') : r.cells[1]).map((n) => n.dataset.address));
const source = all("#source li");
const inside = (e, pane) => {
  const [, top, , bottom] = box(e);
  const [, paneTop, , paneBottom] = box(pane);
  return top >= paneTop && bottom <= paneBottom;
};
return {
  counter: document.getElementById("counter").textContent,
  said: document.getElementById("said").textContent,
  hash: location.hash,
  current: all("#source li.current").map((li) => [source.indexOf(li) + 1, li.textContent,
    inside(li, document.getElementById("source-pane"))]),
  ran: all("#source li.ran").map((li) => source.indexOf(li) + 1),
  callers: all("#source li.caller").map((li) => source.indexOf(li) + 1),
  frames: all("#frames .frame").map((f) => ({title: f.firstElementChild.textContent,
    rows: rows(f), held: held(f), objects: all(".node", f).map((n) => n.dataset.address)})),
  nodes: all("#memory .node").map((n) => ({address: n.dataset.address,
    freed: n.classList.contains("freed"), title: n.firstElementChild.textContent, rows: rows(n),
    box: box(n)})),
  // The objects held in others' members, each by its owner's address and its member's name.
  nested: all("#memory .nested").map((n) => ({target: n.closest(".node").dataset.address + " " +
    n.dataset.member, title: n.firstElementChild.textContent, rows: rows(n), box: box(n),
    owner: box(n.closest(".node"))})),
  arrows: all("#arrows path[data-to]").map((p) => {
    const svg = p.ownerSVGElement.getBoundingClientRect();
    const a = p.getPointAtLength(0);
    const b = p.getPointAtLength(p.getTotalLength());
    return {to: p.dataset.target, start: [svg.left + a.x, svg.top + a.y],
      end: [svg.left + b.x, svg.top + b.y]};
  }),
  dots: all("#memory .dot").map((d) => { const [l, t, r, b] = box(d);
    return {to: d.closest("td").dataset.target, at: [(l + r) / 2, (t + b) / 2]}; }),
  output: document.getElementById("output").textContent,
  input: document.getElementById("input-part").hidden ? null
    : {read: document.querySelector("#input .read").textContent,
      text: document.getElementById("input").textContent},
  elements: all("body *").map((e) => e.tagName.toLowerCase()),
  // What the step is marked as having changed: each row (its frame, numbered from the newest,
  // or its box's address; its name; its old value struck through), the boxes made and freed,
  // and each faint arrow from a moved pointer to the box it left.
  changed: all("tr.changed").map((r) => {
    const node = r.closest(".node");
    return [node ? node.dataset.address : "frame " + all("#frames .frame")
      .indexOf(r.closest(".frame")), r.cells[0].textContent,
      r.cells[1].querySelector(":scope > del.note").textContent.replace(/^was |, now$/g, "")];
  }),
  // The objects' pane's place and scroll, from which a box's place in it is read.
  pane: ((m) => [m.getBoundingClientRect().left - m.scrollLeft,
    m.getBoundingClientRect().top - m.scrollTop])(document.getElementById("memory")),
  // Each where-from link: what it is from, the step it goes to, its name and its text.
  from: all("a.from").map((a) => [a.dataset.from, Number(a.dataset.step),
    a.getAttribute("aria-label"), a.textContent]),
  made: all("#memory .node.made").map((n) => n.dataset.address),
  freed_now: all("#memory .node.just-freed").map((n) => n.dataset.address),
  left: all("#arrows path.was").map((p) => {
    const svg = p.ownerSVGElement.getBoundingClientRect();
    const b = p.getPointAtLength(p.getTotalLength());
    return {was: p.dataset.was, end: [svg.left + b.x, svg.top + b.y]};
  }),
};
"""


def check(condition, what):
    if not condition:
        raise Failure(what)


def lines(output):
    return output.splitlines()


# ---- The page ----


class Page:
    """A page of the walkthrough open in a browser, with the trace it was made from."""

    def __init__(self, browser, directory, step=None, architecture=None):
        """The page of directory, as it shows the run on architecture where one is named (its
        trace in directory/ARCH/)."""
        self.browser = browser
        self.trace = json.loads((directory / (architecture or "") / "trace.json").read_text(
            encoding="utf-8"))
        self.suffix = "&arch=" + architecture if architecture else ""
        self.steps = self.trace["steps"]
        self.model = model.Trace(self.trace)
        self.output = self.model.written()  # what the program had written by each step
        # How much of its input the program had read by each step, in bytes.
        self.input_read = []
        for each in self.steps:
            self.input_read.append(each.get("input_read", self.input_read[-1] if self.input_read
                                             else 0))
        self.url = (directory / "index.html").resolve().as_uri()
        self.go(step)

    def go(self, step=None):
        """Opens the page, at step (numbered from 1) where one is given."""
        self.browser.get(self.url + ("" if step is None else "#step=%d%s" % (step, self.suffix)))

    def view(self):
        return self.browser.script(VIEW)

    def key(self, key):
        self.browser.key(key)

    def click(self, button):
        # As a person clicks: once the boxes have stopped gliding, the button where it stays,
        # scrolled into view.
        self.browser.script("document.getAnimations().forEach((animation) => animation.finish());"
                            "document.getElementById(arguments[0]).scrollIntoView("
                            "{block: 'nearest', inline: 'nearest'})", button)
        self.browser.click(button)

    def objects(self, index):
        return [self.trace["objects"][i] for i in self.steps[index]["objects"]]


def matches_trace(page, view, index):
    """The view shows step index of the trace: its line, frames, objects, arrows and output."""
    step = page.steps[index]
    where = "step %d: " % (index + 1)
    check(view["counter"] == "Step %d of %d" % (index + 1, len(page.steps)),
          where + "the counter says %r" % view["counter"])
    newest = step["frames"][0]
    source = page.trace["sources"][newest["file"]]
    check(view["current"] == [[newest["line"], source[newest["line"] - 1], True]],
          where + "the marked line (number, text, in sight) is %r, not %d in sight"
          % (view["current"], newest["line"]))
    check(len(view["frames"]) == len(step["frames"]), where + "the frames are not the trace's")
    for shown, frame in zip(view["frames"], step["frames"]):
        check(shown["title"] == "%s, line %d" % (frame["function"], frame["line"]),
              where + "a frame is titled %r" % shown["title"])
        check_rows(where + frame["function"], shown["rows"], frame["variables"], view)
        for held, variable in zip(shown["held"], frame["variables"]):
            boxes = {"object": [variable.get("at")], "array": variable.get("elements")}.get(
                variable.get("kind"), [])
            check(held == boxes, where + "%s holds the boxes %r, not %r"
                  % (variable["name"], held, boxes))
    objects = page.objects(index)
    for shown, frame in zip(view["frames"], step["frames"]):
        mine = sorted(o["address"] for o in objects if o.get("frame") == frame["id"])
        check(sorted(shown["objects"]) == mine,
              where + "the frame of %s holds the boxes %r, not %r"
              % (frame["function"], shown["objects"], mine))
    check(sorted(n["address"] for n in view["nodes"]) == sorted(o["address"] for o in objects),
          where + "the boxes are not the trace's objects")
    for shown in view["nodes"]:
        (object_,) = [o for o in objects if o["address"] == shown["address"]]
        check(shown["freed"] == bool(object_.get("freed")), where + "a box's freed mark is wrong")
        check_rows(where + shown["address"], shown["rows"], object_["fields"], view,
                   shown["address"])
    ended = ""
    if index == len(page.steps) - 1 and page.trace["end"]["how"] == "exit":
        ended = "(then the program ends, exit status %d)" % page.trace["end"]["status"]
    check(view["output"] == page.output[index] + ended,
          where + "the output shows %r, not %r" % (view["output"], page.output[index] + ended))
    check_arrows(where, view)
    check_input(page, view, index)
    ran = page.steps[index - 1]["frames"][0] if index else None
    finished = page.model.ran(index)  # where a call returned since, the caller's line
    check(view["ran"] == ([finished["line"]] if ran and finished["file"] == newest["file"]
                          else []),
          where + "the lines marked as just run are %r" % view["ran"])
    callers = sorted({f["line"] for f in step["frames"][1:] if f["file"] == newest["file"]})
    check(view["callers"] == callers, where + "the callers' marked lines are %r, not %r"
          % (view["callers"], callers))
    check(view["said"].startswith("Step %d of %d." % (index + 1, len(page.steps))),
          where + "the words do not begin with the step: %r" % view["said"])
    check(view["said"].endswith("Next, line %d of %s, in %s: \u201c%s\u201d." % (
        newest["line"], newest["file"], newest["function"], source[newest["line"] - 1].strip())),
          where + "the words do not end with the line about to run: %r" % view["said"])
    if ran:
        code = page.trace["sources"][ran["file"]][ran["line"] - 1].strip()
        check("Line %d of %s, in %s, ran: \u201c%s\u201d." % (ran["line"], ran["file"],
                                                             ran["function"], code)
              in view["said"], where + "the words do not say what just ran: %r" % view["said"])
        if finished is not ran:
            code = page.trace["sources"][finished["file"]][finished["line"] - 1].strip()
            check("returned to line %d, in %s, which ran on: \u201c%s\u201d." % (
                finished["line"], finished["function"], code) in view["said"],
                  where + "the words do not say the caller's line ran on: %r" % view["said"])


def check_input(page, view, index):
    """The input is shown where the trace has one or the program tried to read one, the part read
    by the step marked."""
    given = page.trace["input"]
    if "file" not in given and not any(step.get("input_end") for step in page.steps):
        check(view["input"] is None, "step %d: an input is shown" % (index + 1))
        return
    read = given["text"].encode()[: page.input_read[index]].decode()
    check(view["input"] is not None and view["input"]["read"] == read
          and view["input"]["text"].startswith(given["text"]),
          "step %d: the input shows %r, not %r read" % (index + 1, view["input"], read))


def target(entry):
    """What a pointer points at, as the page names it: an object's address, or, for an object held
    in another's member, the other's address and the member's name."""
    return "%s %s" % (entry["in"], entry["member"]) if "in" in entry else entry["to"]


def check_rows(where, rows, entries, view, owner=None, prefix=""):
    """The rows of a frame, or of the box at owner, are entries; an object held in a member is
    drawn in the member's row, inside its owner's box, its own rows its entries (prefix: the names
    of the members it is in, dotted)."""
    check([row[0] for row in rows] == [entry["name"] for entry in entries],
          where + ": the rows are %r" % [row[0] for row in rows])
    for (name, shown, to), entry in zip(rows, entries):
        if entry.get("kind") == "nested":
            member = "%s %s%s" % (owner, prefix, name)
            held = [n for n in view["nested"] if n["target"] == member]
            check(len(held) == 1, where + ": %d boxes for %s" % (len(held), name))
            left, top, right, bottom = held[0]["owner"]
            x1, y1, x2, y2 = held[0]["box"]
            check(left <= x1 and x2 <= right and top <= y1 and y2 <= bottom,
                  where + ": %s is drawn outside its owner" % name)
            state = ", being made" if entry.get("building") else \
                ", not yet made" if entry.get("unmade") else ""
            check(held[0]["title"] == "%s at %s%s" % (entry["type"], entry["at"], state),
                  where + ": %s is titled %r" % (name, held[0]["title"]))
            check_rows(where + "." + name, held[0]["rows"], entry["fields"], view, owner,
                       prefix + name + ".")
        elif entry.get("set") is False:
            unset = "never given a value" if entry.get("never") else "not yet set"
            check(shown == unset, where + ": %s is not shown as %s" % (name, unset))
        elif entry["kind"] in ("object", "array"):
            continue  # its boxes, which matches_trace checks
        elif entry["kind"] == "pointer":
            check(to == target(entry) and (entry["to"] is not None or shown.endswith("null"))
                  and entry.get("owns", False) == shown.startswith("owns "),
                  where + ": %s shows %r, pointing at %r, not %r%s" % (
                      name, shown, to, entry["to"], ", owning it" if entry.get("owns") else ""))
        elif entry["kind"] == "string":
            # A string cut at the trace's limit is drawn with its quotes left open.
            quoted = json.dumps(entry["value"], ensure_ascii=False)
            if "length" in entry:
                quoted = quoted[:-1] + "\u2026"
            around = slice(max(0, len(quoted) - 60), len(quoted) + 60)  # where the ends differ
            check(shown.startswith(quoted), where + ": %s shows %r, not %r (around character %d)"
                  % (name, shown[around], quoted[around], around.start))
        else:
            check(shown == entry["value"], where + ": %s shows %r" % (name, shown))


def near(a, b):
    return abs(a[0] - b[0]) < 1.5 and abs(a[1] - b[1]) < 1.5


def check_arrows(where, view):
    """One arrow from each dot, ending on the side of the box that the dot's row points at."""
    boxes = {node["address"]: node["box"] for node in view["nodes"]}
    boxes.update((held["target"], held["box"]) for held in view["nested"])
    check(len(view["arrows"]) == len(view["dots"]),
          where + "%d arrows for %d pointers" % (len(view["arrows"]), len(view["dots"])))
    for dot in view["dots"]:
        starting = [a for a in view["arrows"] if near(a["start"], dot["at"])]
        check(len(starting) == 1,
              where + "%d arrows start at the dot for %s" % (len(starting), dot["to"]))
        left, top, right, bottom = boxes[dot["to"]]
        x, y = starting[0]["end"]
        check((abs(x - left) < 2 or abs(x - right) < 2) and top <= y <= bottom,
              where + "the arrow for %s ends at %r, not on its box %r" % (dot["to"], (x, y),
                                                                          boxes[dot["to"]]))
    ends = [tuple(round(c) for c in arrow["end"]) for arrow in view["arrows"]]
    check(len(set(ends)) == len(ends), where + "arrows end at one point: %r" % ends)


def walked(page):
    """Every step of a page, walked forward with the Right key, matches its trace; the views."""
    views = []
    for index in range(len(page.steps)):
        if index:
            page.key("ArrowRight")
        views.append(page.view())
        matches_trace(page, views[-1], index)
    return views


# ---- Finding steps by what they show ----


def loop_end(page, expected):
    """The step at which the printing loop ends: the output is whole, and a pointer of the
    outermost frame has just become null (the cursor); and the cursor's name."""
    for index in range(1, len(page.steps)):
        step, before = page.steps[index], page.steps[index - 1]
        if page.output[index] != expected:
            continue
        earlier = {v["name"]: v for v in before["frames"][-1]["variables"]}
        for variable in step["frames"][-1]["variables"]:
            old = earlier.get(variable["name"], {})
            if variable.get("kind") == "pointer" and variable["to"] is None and old.get("to"):
                return index, variable["name"]
    raise Failure("no step ends the printing loop")


def word_of(node):
    """The word a box holds, read back from its row as the page writes it, in quotes."""
    for _, shown, _ in node["rows"]:
        if shown.startswith('"'):
            return json.JSONDecoder().raw_decode(shown)[0]
    return None


def chain(view, first_word):
    """The words of the boxes, from the one holding first_word along their pointers."""
    nodes = {node["address"]: node for node in view["nodes"]}
    (node,) = [n for n in view["nodes"] if word_of(n) == first_word]
    words = [word_of(node)]
    while True:
        (link,) = [row for row in node["rows"] if row[2] is not None or row[1] == "null"]
        if link[2] is None:
            return words
        check(len(words) <= len(nodes), "the boxes' pointers go round in a loop")
        node = nodes[link[2]]
        words.append(word_of(node))


def whole_list(page, expected, words):
    """At the end of the printing loop the page shows the boxes holding words, linked in order,
    a variable of the outermost frame pointing at the first, and the whole output."""
    printed = next(i for i, step in enumerate(page.steps) if step.get("stdout"))
    page.go(printed + 1)
    said = page.view()["said"]
    check("Printed %s." % json.dumps(lines(expected)[0] + "\n") in said,
          "step %d, which prints the first line, says %r" % (printed + 1, said))
    index, cursor = loop_end(page, expected)
    page.go(index + 1)
    view = page.view()
    matches_trace(page, view, index)
    check("%s moves to null." % cursor in view["said"],
          "step %d, where %s becomes null, says %r" % (index + 1, cursor, view["said"]))
    check(len(view["nodes"]) == len(words), "%d boxes, not %d" % (len(view["nodes"]), len(words)))
    for node in view["nodes"]:
        check(node["title"].endswith(node["address"]),
              "a box is marked, not simply reached: %r" % node["title"])
    found = chain(view, words[0])
    check(found == words, "the boxes read %r, not %r" % (found, words))
    (first,) = [n["address"] for n in view["nodes"] if word_of(n) == words[0]]
    check(any(row[2] == first for row in view["frames"][-1]["rows"]),
          "no variable of the outermost frame points at the first box")
    check(view["output"] == expected, "the output shows %r" % view["output"])
