#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The walkthrough page in a browser engine, chromium, firefox or webkit (browsers.py):
#   test_page.py CASE ENGINE
# CTest gives each case its environment: WALKTHROUGH_BUILD (the build directory, with
# index.html and trace.json), WALKTHROUGH_FIXTURES (the fixtures' pages), WALKTHROUGH_SETTINGS
# (what a trace is run with, for the page a case traces itself), WALKTHROUGH_EXPECTED
# (the program's whole output), WALKTHROUGH_NODE_MODULES (where npm installed axe-core) and the
# browsers' programs. Each case checks the page against the trace it was made from, which gdb
# wrote.

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WALKTHROUGH = Path(__file__).resolve().parent.parent
SOURCE = WALKTHROUGH.parent  # the source directory, which the traces name files from
RUN_TRACE = WALKTHROUGH / "tracing" / "run-trace.py"

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(WALKTHROUGH / "tracing"))
import browsers  # noqa: E402
import model  # noqa: E402
from browsers import Failure  # noqa: E402
# Unset where the cases are only listed.
BUILD = Path(os.environ.get("WALKTHROUGH_BUILD", "."))
FIXTURES = Path(os.environ.get("WALKTHROUGH_FIXTURES", "."))
EXPECTED = os.environ.get("WALKTHROUGH_EXPECTED") and \
    Path(os.environ["WALKTHROUGH_EXPECTED"]).read_text(encoding="utf-8")
NODE_MODULES = Path(os.environ.get("WALKTHROUGH_NODE_MODULES", "."))
# The markup fixture's third word.
MARKUP = "</script><img src=x onerror=alert(1)>"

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
const rows = (root) => all(":scope > table > tbody > tr", root).map((r) => [r.cells[0].textContent,
  value(r.cells[1]), r.cells[1].dataset.to || null]);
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
  arrows: all("#arrows path[data-to]").map((p) => {
    const svg = p.ownerSVGElement.getBoundingClientRect();
    const a = p.getPointAtLength(0);
    const b = p.getPointAtLength(p.getTotalLength());
    return {to: p.dataset.to, start: [svg.left + a.x, svg.top + a.y],
      end: [svg.left + b.x, svg.top + b.y]};
  }),
  dots: all("#memory .dot").map((d) => { const [l, t, r, b] = box(d);
    return {to: d.closest("td").dataset.to, at: [(l + r) / 2, (t + b) / 2]}; }),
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
        check_rows(where + frame["function"], shown["rows"], frame["variables"])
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
        check_rows(where + shown["address"], shown["rows"], object_["fields"])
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


def check_rows(where, rows, entries):
    check([row[0] for row in rows] == [entry["name"] for entry in entries],
          where + ": the rows are %r" % [row[0] for row in rows])
    for (name, shown, to), entry in zip(rows, entries):
        if entry.get("set") is False:
            unset = "never given a value" if entry.get("never") else "not yet set"
            check(shown == unset, where + ": %s is not shown as %s" % (name, unset))
        elif entry["kind"] in ("object", "array"):
            continue  # its boxes, which matches_trace checks
        elif entry["kind"] == "pointer":
            check(to == entry["to"] and (entry["to"] is not None or shown.endswith("null"))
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


# ---- What a step changed ----


def shown_before(entry):
    """An old value as the page strikes it through: a pointer by its address."""
    if entry.get("set") is False:
        return "never given a value" if entry.get("never") else "not yet set"
    if entry["kind"] == "pointer":
        return entry["to"] or "null"
    if entry["kind"] == "string":
        quoted = json.dumps(entry["value"][:40], ensure_ascii=False)
        return quoted[:-1] + "\u2026" if len(entry["value"]) > 40 else quoted
    return str(entry["value"])


def changes_of(page, index):
    """What the trace says step index changed: the rows (as changed in VIEW), the boxes made, the
    boxes freed, and the pointers that left a box (name, old and new address)."""
    if index == 0:
        return [], [], [], []
    step, before = page.steps[index], page.steps[index - 1]
    earlier = {o["address"]: o for o in page.objects(index - 1)}
    rows, made, freed, left = [], [], [], []
    for object_ in page.objects(index):
        was = earlier.get(object_["address"])
        if object_["made"] == index:
            made.append(object_["address"])
        elif object_.get("freed_at") == index:
            freed.append(object_["address"])
        elif not object_.get("freed") and was:
            for field, old in zip(object_["fields"], was["fields"]):
                if field["since"] == index:
                    rows.append([object_["address"], field["name"], shown_before(old)])
                    left.append((field["name"], old.get("to"), field.get("to")))
    older = {f["id"]: f for f in before["frames"]}
    for number, frame in enumerate(step["frames"]):
        old_frame = older.get(frame["id"])
        for variable in frame["variables"] if old_frame else []:
            old = next((v for v in old_frame["variables"] if v["name"] == variable["name"]), None)
            if (old and variable["since"] == index and variable.get("set") is not False
                    and variable.get("kind") not in ("object", "array")):
                rows.append(["frame %d" % number, variable["name"], shown_before(old)])
                left.append((variable["name"], old.get("to"), variable.get("to")))
    return rows, made, freed, [move for move in left if move[1] and move[1] != move[2]]


def check_changes(page, view, index):
    """The marks of step index are what the trace says it changed, and its words say each: an old
    value struck through beside each changed row, a faint arrow to each box a pointer left."""
    where = "step %d: " % (index + 1)
    rows, made, freed, left = changes_of(page, index)
    check(sorted(view["changed"]) == sorted(rows),
          where + "the rows marked changed are %r, not %r" % (view["changed"], rows))
    check(view["made"] == made and view["freed_now"] == freed,
          where + "the boxes marked made and freed are %r and %r, not %r and %r"
          % (view["made"], view["freed_now"], made, freed))
    boxes = {node["address"]: node["box"] for node in view["nodes"]}
    gone = sorted(old for _, old, _ in left if old in boxes)
    check(sorted(arrow["was"] for arrow in view["left"]) == gone,
          where + "faint arrows to %r, not %r" % ([a["was"] for a in view["left"]], gone))
    for arrow in view["left"]:
        left_, top, right, bottom = boxes[arrow["was"]]
        x, y = arrow["end"]
        check((abs(x - left_) < 2 or abs(x - right) < 2) and top <= y <= bottom,
              where + "the faint arrow to %s ends at %r, off its box" % (arrow["was"], (x, y)))
    said = view["said"]
    for address in made:
        check("is made at %s" % address in said, where + "%s is marked made; the words: %r"
              % (address, said))
    check(said.count(" is freed.") == len(freed),
          where + "%d boxes marked freed; the words: %r" % (len(freed), said))
    for name, old, new in left:
        check(("%s moves to" % name in said or "The %s of the node holding" % name in said),
              where + "%s is marked moved; the words: %r" % (name, said))


def changes_are_marked(browser):
    """main.cpp, the reversal and the insertion, walked: at every step the rows, boxes and arrows
    it changed are marked as the trace says, and its words say the same."""
    for directory in (BUILD, FIXTURES / "reverse", FIXTURES / "insert"):
        page = Page(browser, directory)
        marked = 0
        for index, view in enumerate(walked(page)):
            check_changes(page, view, index)
            marked += len(view["changed"])
        check(marked > 10, "%s: %d rows marked changed in all" % (directory.name, marked))


# The boxes gliding, by address, just after a step is taken.
GLIDING = """
return document.getAnimations().filter((a) => a.playState === "running")
  .map((a) => a.effect.target.dataset.address).filter((address) => address);
"""


def boxes_glide(browser):
    """The reversal walked: where a step moves boxes (the list's order changed), they glide there,
    and no other box does; under prefers-reduced-motion (the still view) none moves."""
    page = Page(browser, FIXTURES / "reverse")
    still = browser.script("return matchMedia('(prefers-reduced-motion: reduce)').matches")
    before, moves = None, 0
    for index in range(len(page.steps)):
        if index:
            page.key("ArrowRight")
        gliding = browser.script(GLIDING)
        view = page.view()
        matches_trace(page, view, index)
        if before:
            # Where each box is in the objects' pane, which moves as the words above it grow.
            was = {n["address"]: (n["box"][0] - before["pane"][0], n["box"][1] - before["pane"][1])
                   for n in before["nodes"]}
            moved = sorted(n["address"] for n in view["nodes"] if n["address"] in was and max(
                abs(was[n["address"]][0] - n["box"][0] + view["pane"][0]),
                abs(was[n["address"]][1] - n["box"][1] + view["pane"][1])) > 1)
            moves += bool(moved)
            check(sorted(gliding) == ([] if still else moved),
                  "step %d: the boxes gliding are %r, of those moved %r" % (index + 1, gliding,
                                                                            moved))
        before = view
    check(moves >= 2, "the reversal moves boxes at %d steps" % moves)


# ---- Where each value came from ----


def origins(page, index):
    """Where the trace says each value of step index came from, as the page's links name them:
    {what it is from: (the step, numbered from 0, what happened there)}, for each variable and
    field set before the step (but at the start), each box made or freed before it, and each
    step's output before it."""
    found = {}
    for frame in page.steps[index]["frames"]:
        for variable in frame["variables"]:
            found["frame %d %s" % (frame["id"], variable["name"])] = (variable, "set")
    for object_ in page.objects(index):
        for field in object_["fields"]:
            found["%s %s" % (object_["address"], field["name"])] = (field, "set")
        found[object_["address"] + " made"] = (object_["made"], "made")
        if object_.get("freed"):
            found[object_["address"] + " freed"] = (object_["freed_at"], "freed")
    wanted = {}
    for key, (entry, what) in found.items():
        if what == "set":
            if entry.get("set") is False or entry.get("kind") in ("object", "array"):
                continue
            entry = entry["since"]
        if 0 < entry < index:
            wanted[key] = (entry, what)
    for earlier in range(index):
        for stream in ("stdout", "stderr"):
            if page.steps[earlier].get(stream):
                wanted["%s %d" % (stream, earlier)] = (earlier, "printed")
    return wanted


def check_origins(page, view, index):
    """Step index links each value, box and output to where the trace says it came from, each
    link named by what it does."""
    where = "step %d: " % (index + 1)
    wanted = origins(page, index)
    links = {key: (step, name, text) for key, step, name, text in view["from"]}
    check(sorted(links) == sorted(wanted), where + "links from %r, not %r"
          % (sorted(links), sorted(wanted)))
    for key, (step, what) in wanted.items():
        goes, name, text = links[key]
        check(goes == step and "step %d" % (step + 1) in name and what in name,
              where + "the link from %s goes to step %d, named %r, not to step %d, %s there"
              % (key, goes + 1, name, step + 1, what))
        if what == "printed":
            stream = key.split()[0]
            check(text == page.steps[step][stream] and name.startswith(text.strip()),
                  where + "the output's link to step %d reads %r" % (step + 1, text))


# The link from key focused.
FOCUS = """
const link = Array.from(document.querySelectorAll("a.from")).find((a) => a.dataset.from ===
  arguments[0]);
link.focus();
return document.activeElement === link;
"""
# The button to go back, its words and whether it has focus; and what has focus.
RETURN = """
const back = document.getElementById("return");
return [back.hidden, back.textContent, document.activeElement === back,
  document.activeElement.dataset.from || null];
"""


def follow_and_back(page, browser, index, key):
    """From step index, the link from key followed with the keys, and back again: it leads to the
    step it names, with a button back that has focus, which returns to step index, focus on the
    same link again."""
    check(browser.script(FOCUS, key), "step %d: the link from %s cannot have focus"
          % (index + 1, key))
    (goes,) = [step for from_, step, _, _ in page.view()["from"] if from_ == key]
    page.key("Enter")
    view = page.view()
    matches_trace(page, view, goes)
    hidden, words, focused, _ = browser.script(RETURN)
    check(not hidden and words == "Back to step %d" % (index + 1) and focused,
          "from step %d by %s: the way back is %r" % (index + 1, key, (hidden, words, focused)))
    page.click("return")  # a click: Firefox's keys over BiDi press no button
    matches_trace(page, page.view(), index)
    hidden, _, _, focused = browser.script(RETURN)
    check(hidden and focused == key, "back at step %d: the way back is shown (%r), focus on %r"
          % (index + 1, not hidden, focused))


def where_from(browser):
    """main.cpp's page and the reversal's, at every step: each variable and field, each box and
    each output's part links to the step the trace says set, made, freed or printed it; followed
    with the keys from the cursor, a box, and the first line printed, and back again."""
    for directory in (BUILD, FIXTURES / "reverse"):
        page = Page(browser, directory)
        for index, view in enumerate(walked(page)):
            check_origins(page, view, index)
    page = Page(browser, BUILD)
    index, cursor = loop_end(page, EXPECTED)
    index -= 1  # where the cursor still points at the last node
    page.go(index + 1)
    keys = [key for key, _, _, _ in page.view()["from"]]
    outer = page.steps[index]["frames"][-1]["id"]
    made = next(key for key in keys if key.endswith(" made"))
    for key in ("frame %d %s" % (outer, cursor), made, "stdout %d" % next(
            i for i, step in enumerate(page.steps) if step.get("stdout"))):
        check(key in keys, "step %d has no link from %s: %r" % (index + 1, key, keys))
        follow_and_back(page, browser, index, key)
    page.go(len(page.steps))
    freed = [key for key, _, _, _ in page.view()["from"] if key.endswith(" freed")]
    check(freed, "the last step links no box to where it was freed")
    follow_and_back(page, browser, len(page.steps) - 1, freed[0])


# ---- Predict ----


def question_of(page, index):
    """What step index asks, predicting, as the trace answers it: ("pointer", the address or
    "null" it will point at), ("printed", what it prints) or ("line", the line it goes to), by
    what the step does first: a pointer it moves, a print, a line that is not the next down."""
    step, ran = page.steps[index], page.steps[index - 1]["frames"][0]
    moved = changes_of_pointers(page, index)
    if moved:
        return "pointer", moved[0][2] or "null"
    if step.get("stdout"):
        return "printed", step["stdout"]
    newest = step["frames"][0]
    if newest["file"] != ran["file"] or newest["line"] != ran["line"] + 1:
        return "line", newest["line"]
    return None


def changes_of_pointers(page, index):
    """The pointers step index moved (a set pointer given another target), in the page's order:
    fields first, then variables; each (name, old address, new address)."""
    step, before = page.steps[index], page.steps[index - 1]
    earlier = {o["address"]: o for o in page.objects(index - 1)}
    moved = []
    for object_ in page.objects(index):
        was = earlier.get(object_["address"])
        if object_["made"] == index or object_.get("freed") or not was:
            continue
        for field, old in zip(object_["fields"], was["fields"]):
            if (field["since"] == index and field.get("kind") == "pointer"
                    and old.get("set") is not False and old.get("to") != field.get("to")):
                moved.append((field["name"], old.get("to"), field.get("to")))
    older = {f["id"]: f for f in before["frames"]}
    for frame in step["frames"]:
        for variable in frame["variables"] if frame["id"] in older else []:
            old = next((v for v in older[frame["id"]]["variables"]
                        if v["name"] == variable["name"]), None)
            if (old and variable["since"] == index and variable.get("kind") == "pointer"
                    and old.get("set") is not False and old.get("to") != variable.get("to")):
                moved.append((variable["name"], old.get("to"), variable.get("to")))
    return moved


# The question asked, if one is: its kind, its words, the choices offered; the count right.
ASKED = """
const form = document.getElementById("question");
return [form.hidden ? null : form.dataset.kind, form.hidden ? null : form.textContent,
  Array.from(form.querySelectorAll("input[type=radio], option")).map((e) => e.value),
  document.getElementById("score").textContent, document.getElementById("verdict").textContent,
  document.activeElement.name || document.activeElement.id];
"""
# The answer given: the choice made, or the text typed.
GIVE = """
const form = document.getElementById("question");
const radio = form.querySelector('input[type=radio][value="' + arguments[0] + '"]');
if (radio) radio.checked = true;
else form.querySelector("input[type=text], select").value = arguments[0];
"""


def predicting(page, browser, index, given):
    """From step index, predicting, Forward: the question the trace says the next step asks, or
    none; answered with given (the right answer where it is None), then the step shown; the
    verdict."""
    wanted = question_of(page, index + 1)
    page.key("ArrowRight")
    kind, words, choices, _, _, focused = browser.script(ASKED)
    if wanted is None:
        check(kind is None, "step %d: a %s question is asked: %r" % (index + 2, kind, words))
        matches_trace(page, page.view(), index + 1)
        return None
    check(kind == wanted[0] and focused == "answer",
          "step %d: the question is %r (%r), not on %s, focus on %r"
          % (index + 2, kind, words, wanted[0], focused))
    if kind != "printed":
        check(str(wanted[1]) in choices, "step %d: the answer %r is not among %r"
              % (index + 2, wanted[1], choices))
    answer = str(wanted[1]).rstrip("\n") if given is None else given
    browser.script(GIVE, answer)
    page.click("answer")
    view = page.view()
    matches_trace(page, view, index + 1)
    return browser.script(ASKED)[4]


def predict_switch(browser):
    """Predict is off until it is turned on, then in the address (#step=N&predict), which opens
    the page predicting; off, it asks nothing."""
    page = Page(browser, BUILD)
    state = "return [document.getElementById('predict').getAttribute('aria-checked'), " \
        "document.getElementById('score').hidden, location.hash]"
    check(browser.script(state) == ["false", True, "#step=1"],
          "at first Predict is %r" % browser.script(state))
    for index in range(len(page.steps) - 1):
        page.key("ArrowRight")
        check(browser.script(ASKED)[0] is None, "step %d asks, Predict off" % (index + 2))
    page.go(1)
    page.click("predict")
    check(browser.script(state) == ["true", False, "#step=1&predict"],
          "turned on, Predict is %r" % browser.script(state))
    browser.get(page.url + "#step=5&predict")
    check(browser.script(state) == ["true", False, "#step=5&predict"],
          "opened at #step=5&predict, Predict is %r" % browser.script(state))
    matches_trace(page, page.view(), 4)
    page.click("predict")
    check(browser.script(state) == ["false", True, "#step=5"],
          "turned off, Predict is %r" % browser.script(state))


def predict_whole_run(browser):
    """The reversal and main.cpp, the whole run predicted right: the questions are where the
    trace moves a pointer, prints or jumps, each said right, and the count of answers right is
    every one of them."""
    for directory in (FIXTURES / "reverse", BUILD):
        page = Page(browser, directory)
        browser.get(page.url + "#step=1&predict")
        asked = 0
        for index in range(len(page.steps) - 1):
            verdict = predicting(page, browser, index, None)
            if verdict is not None:
                asked += 1
                check(verdict.startswith("Right: "), "step %d: answered right, the page says %r"
                      % (index + 2, verdict))
        score = browser.script(ASKED)[3]
        check(asked > 10 and score == "%d of %d right" % (asked, asked),
              "%s: %d questions answered right, the count says %r" % (directory.name, asked,
                                                                      score))


def predict_wrong(browser):
    """Answered wrong, the page says so and why: the cursor of main.cpp's printing loop moving
    along next, what a line prints, and which line runs as a call returns; a question set aside
    by Back, and skipped by Forward, neither counted."""
    page = Page(browser, BUILD)
    index, cursor = loop_end(page, EXPECTED)
    moves = [i for i in range(1, index + 1) if question_of(page, i)
             and question_of(page, i)[0] == "pointer" and any(
                 name == cursor for name, _, _ in changes_of_pointers(page, i))]
    check(len(moves) >= 2, "the cursor moves at %r" % moves)
    browser.get(page.url + "#step=%d&predict" % moves[0])
    verdict = predicting(page, browser, moves[0] - 1, "null")
    old, new = changes_of_pointers(page, moves[0])[0][1:]
    (word,) = [f["value"] for o in page.objects(moves[0]) if o["address"] == old
               for f in o["fields"] if f.get("kind") == "string"]
    check(verdict == "Not quite: %s moves to the node after %s: it holds %s->next."
          % (cursor.capitalize(), json.dumps(word), cursor),
          "the cursor's move answered wrong is said %r" % verdict)
    printer = next(i for i in range(1, len(page.steps)) if page.steps[i].get("stdout"))
    browser.get(page.url + "#step=%d&predict" % printer)
    verdict = predicting(page, browser, printer - 1, "nothing")
    check(verdict.startswith("Not quite: line ") and json.dumps(page.steps[printer]["stdout"])
          in verdict, "a print answered wrong is said %r" % verdict)
    back = next(i for i in range(1, len(page.steps)) if question_of(page, i) and question_of(
        page, i)[0] == "line" and len(page.steps[i]["frames"]) < len(page.steps[i - 1]["frames"]))
    browser.get(page.url + "#step=%d&predict" % back)
    verdict = predicting(page, browser, back - 1, str(page.steps[back - 1]["frames"][0]["line"]))
    check(verdict == "Not quite: line %d runs next: %s returns."
          % (page.steps[back]["frames"][0]["line"], page.steps[back - 1]["frames"][0]["function"]),
          "a return answered wrong is said %r" % verdict)
    check(browser.script(ASKED)[3] == "0 of 3 right", "the count says %r"
          % browser.script(ASKED)[3])
    # A question set aside by going back, and skipped by going forward again.
    page.key("ArrowRight")
    check(browser.script(ASKED)[0] is not None, "step %d asks nothing" % (back + 1))
    page.click("back")
    kind, _, _, score, verdict, _ = browser.script(ASKED)
    check(kind is None and score == "0 of 3 right" and verdict == "",
          "Back from a question: %r, the count %r, the verdict %r" % (kind, score, verdict))
    matches_trace(page, page.view(), back - 1)
    page.key("ArrowRight")
    page.click("forward")
    kind, _, _, score, verdict, _ = browser.script(ASKED)
    check(kind is None and score == "0 of 3 right" and verdict == "Skipped.",
          "Forward on a question: %r, the count %r, the verdict %r" % (kind, score, verdict))
    matches_trace(page, page.view(), back)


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


# ---- The cases ----


def loads_clean(browser):
    page = Page(browser, BUILD)
    policy = browser.script(
        "return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content")
    check(policy.startswith("default-src 'none';"),
          "the page's policy does not forbid everything it does not name")
    view = page.view()
    matches_trace(page, view, 0)
    # At the first line of the outermost function no declaration of its has run.
    for name, shown, _ in view["frames"][-1]["rows"]:
        check(shown == "not yet set", "step 1: %s shows %r, not that it is not set" % (name, shown))
    said = browser.script("const said = document.getElementById('said');"
                          "return [said.getAttribute('role'), said.getAttribute('aria-live')]")
    check(said == ["status", "polite"], "the words of a step are not in a live region")
    page.key("End")
    page.key("Home")


def same_view_back_and_forth(browser):
    # With the keys, which take half the time of the buttons (keys_and_address presses those).
    page = Page(browser, BUILD)
    forward = []
    for index in range(len(page.steps)):
        if index:
            page.key("ArrowRight")
        view = page.view()
        matches_trace(page, view, index)
        forward.append(view)
    for index in reversed(range(len(page.steps) - 1)):
        page.key("ArrowLeft")
        view = page.view()
        # The address follows a walk this fast late (cursor_in_view waits for it).
        differs = [part for part in view if part != "hash" and view[part] != forward[index][part]]
        check(not differs, "step %d differs in %s, come back to from step %d"
              % (index + 1, ", ".join(differs), index + 2))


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


def keys_and_address(browser):
    page = Page(browser, BUILD, step=7)
    last = len(page.steps)

    def at(step, how):
        view = page.view()
        check(view["counter"] == "Step %d of %d" % (step, last)
              and view["hash"] == "#step=%d" % step,
              "after %s: %r at %r, not step %d" % (how, view["counter"], view["hash"], step))
        matches_trace(page, view, step - 1)

    at(7, "opening #step=7")
    for key, name, step in [("ArrowRight", "Right", 8), ("ArrowLeft", "Left", 7),
                            ("End", "End", last), ("ArrowRight", "Right at the last step", last),
                            ("Home", "Home", 1), ("ArrowLeft", "Left at the first step", 1)]:
        page.key(key)
        at(step, name)
    browser.script("location.hash = '#step=12'")
    at(12, "changing the address to #step=12")
    for button, step in [("last", last), ("back", last - 1), ("first", 1), ("forward", 2)]:
        page.click(button)
        at(step, "the %s button" % button)
    page.go(last + 5)
    at(last, "opening a step past the last")


def markup_is_text(browser):
    page = Page(browser, FIXTURES / "markup")
    expected = "one\ntwo\n%s\n" % MARKUP
    chars = {f["value"]: f["chars"] for o in page.trace["objects"] for f in o["fields"]
             if f.get("kind") == "string"}
    check(chars.pop(MARKUP) == "heap", "the long word's characters are not on the free store")
    check(set(chars.values()) == {"inside"}, "short words' characters are not in their nodes")
    whole_list(page, expected, lines(expected))
    for index in range(len(page.steps)):
        page.go(index + 1)
        view = page.view()
        check("img" not in view["elements"] and view["elements"].count("script") == 2,
              "step %d: the page holds elements made from a word: %r"
              % (index + 1, view["elements"]))
        for node in view["nodes"]:
            if word_of(node) == MARKUP:
                check(any("on the free store at 0x" in row[1] for row in node["rows"]),
                      "step %d: the long word is not shown on the free store" % (index + 1))
    check(MARKUP in page.view()["output"], "the output does not show the word as written")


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


# Where each thing the desktop view must show is, and the viewport: the controls, the line about
# to run, each frame, each box, and the last line of the output.
IN_VIEW = """
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const output = document.getElementById("output");
const range = document.createRange();
range.selectNodeContents(output);
const lines = Array.from(range.getClientRects()).filter((r) => r.height > 0);
const things = {};
for (const id of ["first", "back", "forward", "last", "slider"]) {
  things[id] = rect(document.getElementById(id));
}
things["line about to run"] = rect(document.querySelector("#source li.current"));
document.querySelectorAll("#frames .frame, #heap .node").forEach((e) => {
  things[e.firstElementChild.textContent] = rect(e);
});
if (lines.length) {
  const last = lines[lines.length - 1];
  things["the output's last line"] = [last.left, last.top, last.right, last.bottom];
}
return [things, [innerWidth, innerHeight]];
"""


def everything_in_view(browser):
    """In the desktop view, 1280 by 800, at every step, what the step shows is on the screen
    without scrolling."""
    page = Page(browser, BUILD)
    for index in range(len(page.steps)):
        if index:
            page.key("ArrowRight")
        things, (width, height) = browser.script(IN_VIEW)
        check("the output's last line" in things or not page.output[index],
              "step %d: no line of output is drawn" % (index + 1))
        for name, (left, top, right, bottom) in things.items():
            check(left >= 0 and top >= 0 and right <= width and bottom <= height,
                  "step %d: %s is at %r, off the %dx%d screen" % (index + 1, name,
                                                                  (left, top, right, bottom),
                                                                  width, height))


def slider_moves_the_page(browser):
    page = Page(browser, BUILD, step=3)
    kind, top, value = browser.script(
        "const s = document.getElementById('slider'); return [s.type, s.max, s.value];")
    check([kind, top, value] == ["range", str(len(page.steps)), "3"],
          "the slider is %r, not at step 3 of %d" % ([kind, top, value], len(page.steps)))
    # Dragged: the browser sets its value and fires input as it moves.
    for step in (10, 30, 1):
        browser.script("const s = document.getElementById('slider'); s.value = arguments[0]; "
                       "s.dispatchEvent(new Event('input'));", str(step))
        matches_trace(page, page.view(), step - 1)
    # With the keys, focus on it: they move it, and it the page, a step each.
    browser.script("document.getElementById('slider').focus()")
    for key in ("Home", "ArrowRight", "ArrowRight"):
        page.key(key)
    view = page.view()
    check(view["counter"] == "Step 3 of %d" % len(page.steps), "the slider's keys led to %r"
          % view["counter"])
    matches_trace(page, view, 2)


def focus_and_keys(browser):
    """Forward keeps focus as it becomes unusable at the last step; in a pane that scrolls, the
    arrow keys scroll it and do not step."""
    page = Page(browser, BUILD)
    page.go(len(page.steps) - 1)
    # Focus on Forward, then pressed (a click: Firefox's keys over BiDi press no button).
    browser.script("document.getElementById('forward').focus()")
    page.click("forward")
    at_last = page.view()["counter"]
    check(at_last == "Step %d of %d" % (len(page.steps), len(page.steps)), "at %r" % at_last)
    active, disabled = browser.script("return [document.activeElement.id, "
                                      "document.getElementById('forward').getAttribute('aria-disabled')]")
    check(active == "forward" and disabled == "true",
          "focus went to %r as Forward became unusable (%r)" % (active, disabled))
    page.click("forward")
    check(page.view()["counter"] == at_last, "Forward at the last step moved the page")
    browser.script("const p = document.getElementById('source-pane'); p.focus(); "
                   "p.scrollLeft = 0;")
    page.key("Home")
    page.key("ArrowRight")
    view = page.view()
    check(view["counter"] == at_last, "the keys in the source pane stepped to %r"
          % view["counter"])
    # The browser may scroll smoothly, a frame at a time.
    scrolled = browser.script("""
      const pane = document.getElementById("source-pane");
      return new Promise((done) => {
        const start = performance.now();
        (function look() {
          if (pane.scrollLeft > 0 || performance.now() - start > 2000) done(pane.scrollLeft);
          else requestAnimationFrame(look);
        })();
      });""")
    check(scrolled > 0, "Right in the source pane did not scroll it")
    reachable = browser.script("return ['source-pane', 'memory', 'output-pane'].map((id) => "
                               "document.getElementById(id).tabIndex)")
    check(reachable == [0, 0, 0], "the panes' tab indexes are %r" % reachable)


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


def dark_scheme(browser):
    """In the dark view, the page is drawn light on dark."""
    page = Page(browser, BUILD)
    background, text = browser.script(
        "const s = getComputedStyle(document.body); return [s.backgroundColor, s.color];")

    def luminance(colour):
        red, green, blue = (int(part) / 255 for part in colour[colour.index("(") + 1 :
                                                            colour.index(")")].split(",")[:3])
        return 0.2126 * red + 0.7152 * green + 0.0722 * blue

    check(luminance(background) < 0.2 and luminance(text) > 0.8,
          "in the dark scheme the page is %s on %s" % (text, background))
    matches_trace(page, page.view(), 0)


def fits_a_phone(browser):
    # Run in the phone's view (browsers.py), 390 pixels wide, whose browser lays a page out
    # wider than the screen where it needs more.
    page = Page(browser, BUILD)
    index = loop_end(page, EXPECTED)[0]
    page.go(index + 1)
    width = browsers.VIEWS["phone"].width
    needs = browser.script(
        "return Math.max(document.documentElement.scrollWidth, window.innerWidth)")
    check(needs == width, "the page takes %d pixels on a %d-pixel phone" % (needs, width))
    matches_trace(page, page.view(), index)


def array_fits_a_phone(browser):
    """The array fixture in the phone's view: at every step the page needs no more width, each
    box is wide enough to read (100 pixels), and the page matches its trace."""
    page = Page(browser, FIXTURES / "array")
    width = browsers.VIEWS["phone"].width
    for index in range(len(page.steps)):
        if index:
            page.key("ArrowRight")
        needs = browser.script(
            "return Math.max(document.documentElement.scrollWidth, window.innerWidth)")
        check(needs == width, "step %d: the page takes %d pixels on a %d-pixel phone"
              % (index + 1, needs, width))
        view = page.view()
        narrow = [n["title"] for n in view["nodes"] if n["box"][2] - n["box"][0] < 100]
        check(not narrow, "step %d: boxes too narrow to read: %r" % (index + 1, narrow))
        matches_trace(page, view, index)


def screenshots(browser):
    """The first step, one in the building (the third node linked), and the last, under
    screenshots/ENGINE/ in the build directory, for a person to look at; and the reversal's
    step that turns the first next back (changed.png), and the question before the next
    (predict.png)."""
    page = Page(browser, BUILD)
    words = lines(EXPECTED)
    building = next((i for i in range(len(page.steps)) for o in page.objects(i)
                     if any(f.get("value") == words[1] for f in o["fields"])
                     and any(f.get("kind") == "pointer" and f["to"] for f in o["fields"])), None)
    check(building is not None, "no step links the second node to another")
    directory = BUILD / "screenshots" / browser.name
    directory.mkdir(parents=True, exist_ok=True)
    for name, index in [("first", 0), ("building", building), ("last", len(page.steps) - 1)]:
        page.go(index + 1)
        matches_trace(page, page.view(), index)
        save(browser, directory / (name + ".png"))
    # The reversal as a node's next is turned back, and asking where a pointer will point next.
    page = Page(browser, FIXTURES / "reverse")
    turned = next(i for i in range(2, len(page.steps)) if any(
        name == "next" and old for name, old, _ in changes_of_pointers(page, i)))
    page.go(turned + 1)
    view = page.view()
    matches_trace(page, view, turned)
    check(view["left"] and view["changed"], "step %d shows no change" % (turned + 1))
    save(browser, directory / "changed.png")
    browser.get(page.url + "#step=%d&predict" % (turned + 1))
    page.key("ArrowRight")
    check(browser.script(ASKED)[0] == "pointer", "step %d asks no pointer's question"
          % (turned + 2))
    save(browser, directory / "predict.png")


def save(browser, path):
    png = browser.screenshot()
    check(png.startswith(b"\x89PNG"), "the screenshot is not a PNG")
    path.write_bytes(png)
    print("wrote", path)


def walked(page):
    """Every step of a page, walked forward with the Right key, matches its trace; the views."""
    views = []
    for index in range(len(page.steps)):
        if index:
            page.key("ArrowRight")
        views.append(page.view())
        matches_trace(page, views[-1], index)
    return views


def title_index(node):
    return node["title"].split("]")[0] + "]" if node["title"].startswith("[") else None


def objects_in_frames(browser):
    """The stack fixture and the array fixture: a frame's objects drawn inside its frame, the
    rest on the free store, every arrow to and from them drawn; an array's elements side by
    side, each titled with its index."""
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


# Where the box that the newest frame's last pointer points at is, and the objects' pane, and
# the frames.
CURSOR = """
document.getAnimations().forEach((animation) => animation.finish());
const memory = document.getElementById("memory");
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.top, r.bottom]; };
const pointers = Array.from(document.querySelectorAll(
  "#frames .frame.newest > table > tbody > tr > td.pointer"));
const box = pointers.reverse().map((td) => memory.querySelector(
  '.node[data-address="' + td.dataset.to + '"]')).find((b) => b);
return [box ? rect(box) : null, rect(memory), rect(document.getElementById("frames"))];
"""


def cursor_in_view(browser):
    """The 26-node fixture: at every step, the box the newest frame's last pointer points at
    (the cursor, the node just made) is in the objects' pane, and so are the frames."""
    page = Page(browser, FIXTURES / "many")
    seen = 0
    for index in range(len(page.steps)):
        if index:
            page.key("ArrowRight")
        box, pane, frames = browser.script(CURSOR)
        check(pane[0] <= frames[0] and frames[1] <= pane[1],
              "step %d: the frames at %r are out of the pane %r" % (index + 1, frames, pane))
        if box:
            seen += 1
            check(pane[0] <= box[0] and box[1] <= pane[1],
                  "step %d: the cursor's box at %r is out of the pane %r" % (index + 1, box, pane))
    check(seen > 100, "the cursor points at a box at %d steps only" % seen)
    matches_trace(page, page.view(), len(page.steps) - 1)
    # A walk this fast changes the address more often than browsers allow; it follows in 10 s.
    hash = browser.script(ADDRESS_SETTLED, "#step=%d" % len(page.steps))
    check(hash == "#step=%d" % len(page.steps), "after the walk the address is %r" % hash)


# The address once it is the one given, or after 12 s.
ADDRESS_SETTLED = """
const wanted = arguments[0];
return new Promise((done) => {
  const start = performance.now();
  (function look() {
    if (location.hash === wanted || performance.now() - start > 12000) done(location.hash);
    else setTimeout(look, 50);
  })();
});
"""


# Every violation of axe-core's rules that it finds in the page: each rule's id, impact and the
# elements it finds, by their selectors.
AXE_RUN = """
return axe.run(document, {resultTypes: ["violations"]}).then((results) =>
  results.violations.map((v) => [v.id, v.impact, v.nodes.map((n) => n.target.join(" "))]));
"""


def axe_finds_nothing(browser, directory=BUILD):
    """axe-core, put into the page by the driver (the page's policy forbids any script but its
    own; a driver's are not the page's), at the first step, a middle one and the last."""
    page = Page(browser, directory)
    axe_check(browser, page, [0, len(page.steps) // 2, len(page.steps) - 1])


def axe_check(browser, page, indexes):
    """axe-core finds no violation of its rules at the steps indexes of page."""
    found = []
    for index in indexes:
        page.go(index + 1)
        matches_trace(page, page.view(), index)
        found += axe_found(browser, "step %d" % (index + 1))
    check(not found, "axe-core finds %d violations:\n  %s" % (len(found), "\n  ".join(found)))


def axe_found(browser, where):
    """axe-core's findings on the page as it is drawn now, each a line that begins with where."""
    # Again at each step where the engine opens the page anew for a step's address (WebKit).
    if browser.script("return typeof axe") == "undefined":
        browser.script((NODE_MODULES / "axe-core" / "axe.min.js").read_text(encoding="utf-8"))
    check(browser.script("return typeof axe.run") == "function", "axe-core is not in the page")
    return ["%s: %s (%s): %s" % (where, rule, impact, ", ".join(targets))
            for rule, impact, targets in browser.script(AXE_RUN)]


def axe_while_teaching(browser):
    """axe-core finds nothing in the page's teaching states: a question of each kind asked,
    a verdict given, and the way back from a where-from link shown."""
    page = Page(browser, BUILD)
    axe = (NODE_MODULES / "axe-core" / "axe.min.js").read_text(encoding="utf-8")
    found = []

    def run(what):
        if browser.script("return typeof axe") == "undefined":
            browser.script(axe)
        for rule, impact, targets in browser.script(AXE_RUN):
            found.append("%s: %s (%s): %s" % (what, rule, impact, ", ".join(targets)))

    for kind in ("pointer", "printed", "line"):
        index = next(i for i in range(1, len(page.steps))
                     if (question_of(page, i) or [None])[0] == kind)
        browser.get(page.url + "#step=%d&predict" % index)
        page.key("ArrowRight")
        check(browser.script(ASKED)[0] == kind, "step %d asks no %s question" % (index + 1, kind))
        run("a %s question at step %d" % (kind, index + 1))
        page.click("skip")
        page.click("forward")
        if browser.script(ASKED)[0]:
            browser.script(GIVE, "null")
            page.click("answer")
        run("a verdict at step %d" % (index + 2))
    page.go(len(page.steps))
    link = next(key for key, _, _, _ in page.view()["from"] if key.endswith(" freed"))
    check(browser.script(FOCUS, link), "the link from %s cannot have focus" % link)
    page.key("Enter")
    run("the way back from %s shown" % link)
    check(not found, "axe-core finds %d violations:\n  %s" % (len(found), "\n  ".join(found)))


# Whether the words and the problem fit the page's width: each one's own width and how much it
# needs, and its right edge, with the window's width.
WORDS_FIT = """
return ["said", "problem"].map((id) => {
  const e = document.getElementById(id);
  return [id, e.scrollWidth, e.clientWidth, e.getBoundingClientRect().right, innerWidth];
});
"""


def long_word_is_cut(browser):
    """A word longer than the trace reads is drawn cut, its quotes left open, with its whole
    length said, and on the free store; the words that quote it, and its printing, wrap within
    the page. In the phone's view, where the words quoted are wider than the screen; axe-core
    finds nothing there."""
    page = Page(browser, FIXTURES / "longword")
    index = next(i for i, step in enumerate(page.steps)
                 if any(f.get("length") == 5000 and f.get("chars") == "heap"
                        for o in page.objects(i) for f in o["fields"]))
    printed = next(i for i, step in enumerate(page.steps) if len(step.get("stdout", "")) > 5000)
    for at in (index, printed):
        page.go(at + 1)
        view = page.view()
        matches_trace(page, view, at)
        rows = [row[1] for node in view["nodes"] for row in node["rows"]
                if row[1].startswith('"zzz')]
        check(rows and all(row.startswith('"' + "z" * 4096 + "\u2026")
                           and "5,000 characters; the first 4,096 shown" in row
                           and "on the free store at 0x" in row
                           and "in a block of 5,001 bytes" in row for row in rows),
              "step %d: the long word is drawn %r" % (at + 1, [row[4090:] for row in rows]))
        (letters,) = [row[1] for row in view["frames"][-1]["rows"] if row[0] == "letters"]
        check("more than 4,096 characters; the first 4,096 shown" in letters,
              "step %d: letters is drawn %r" % (at + 1, letters[4090:]))
        for name, needs, width, right, window in browser.script(WORDS_FIT):
            check(needs <= width and right <= window,
                  "step %d: the %s needs %d pixels of its %d, ending at %d of %d"
                  % (at + 1, name, needs, width, right, window))
    check("Printed \"%s\u2026 (5,001 characters in all)." % ("z" * 80) in view["said"],
          "the step that printed the long word says %r" % view["said"][:300])
    axe_check(browser, page, [index, printed])


def input_is_shown(browser):
    """The input fixture's page shows its input, the part read marked at each step, says what
    each read took and where the program met the end of the input, and axe-core finds
    nothing."""
    page = Page(browser, FIXTURES / "input")
    text = page.trace["input"]["text"].encode()
    reads = [i for i, step in enumerate(page.steps) if "input_read" in step]
    check(reads, "the program read nothing")
    for index in reads:
        page.go(index + 1)
        view = page.view()
        matches_trace(page, view, index)
        taken = text[page.input_read[index - 1] : page.input_read[index]].decode()
        check("Read %s from standard input." % json.dumps(taken) in view["said"],
              "step %d, which read %r, says %r" % (index + 1, taken, view["said"]))
        check("(input.input: %d of %d bytes read)" % (page.input_read[index], len(text))
              in view["input"]["text"], "step %d: the input says %r" % (index + 1, view["input"]))
    (ended,) = [i for i, step in enumerate(page.steps) if step.get("input_end")]
    page.go(ended + 1)
    check("The program tried to read past the end of its standard input." in page.view()["said"],
          "step %d, which met the end of the input, says %r" % (ended + 1, page.view()["said"]))
    axe_check(browser, page, [0, reads[0], ended])


def no_input_is_said(browser):
    """The input fixture traced without input: where the program tries to read, the words say
    that its input is empty, as none was given, and the input shows so; main.cpp's page, which
    reads nothing, shows no input."""
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run(
            [sys.executable, str(RUN_TRACE), os.environ["WALKTHROUGH_SETTINGS"],
             str(FIXTURES / "input" / "wordlist"), str(SOURCE), directory, "--input="],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
        check(run.returncode == 0, "the trace failed: %s" % run.stderr)
        page = Page(browser, Path(directory))
        (ended,) = [i for i, step in enumerate(page.steps) if step.get("input_end")]
        page.go(ended + 1)
        view = page.view()
        matches_trace(page, view, ended)
        check("The program tried to read from standard input, which is empty: no input was "
              "given (WORDLIST_WALKTHROUGH_INPUT names a file for it)." in view["said"],
              "step %d, which found no input, says %r" % (ended + 1, view["said"]))
        check(view["input"]["text"] == "(none was given: the program's standard input is "
              "empty)", "the input shows %r" % view["input"])
    page = Page(browser, BUILD)
    check(page.view()["input"] is None, "main.cpp's page shows an input")


# The byte view of the box at arguments[0]: its caption, each row's offsets, name, bytes, how many
# are marked never set, and its note; whether each row is lit, and the arrows lit.
BYTES = """
const node = document.querySelector('.node[data-address="' + arguments[0] + '"]');
const table = node && node.querySelector("table.bytes");
if (!table) return null;
return {caption: table.caption.textContent,
  rows: Array.from(table.querySelectorAll("tbody:not(.block) tr")).map((tr) => ({
    span: tr.cells[0].textContent, name: tr.querySelector(".part").textContent,
    bytes: Array.from(tr.querySelectorAll(".hex span:not(.where)")).map((b) => b.textContent)
      .join(""),
    never: tr.querySelectorAll(".hex span.never").length,
    note: Array.from(tr.querySelectorAll(".hex .where")).map((w) => w.textContent).join(" "),
    padding: tr.classList.contains("padding"), lit: tr.classList.contains("lit")})),
  block: Array.from(table.querySelectorAll("tbody.block tr.block-bytes .hex span:not(.where)"))
    .map((b) => b.textContent).join(""),
  expanded: document.getElementById("bytes-" + arguments[0]).getAttribute("aria-expanded"),
  litArrows: Array.from(document.querySelectorAll("#arrows path.lit")).map((p) => p.dataset.to)};
"""


def check_byte_view(browser, page, node):
    """The open byte view of node (a trace object): every byte as the trace has it, the padding
    and the bytes never set marked, the pointers read as their addresses, a string's block."""
    view = browser.script(BYTES, node["address"])
    check(view is not None and view["expanded"] == "true", "no byte view of %s" % node["address"])
    layout = page.trace["layouts"][node["layout"]]
    machine = page.trace["machine"]
    caption = "sizeof %d, alignof %d; %s-endian, %d-byte pointers" % (
        layout["size"], layout["align"], machine["order"], machine["pointer"])
    check(view["caption"].startswith(caption), "the caption is %r" % view["caption"])
    check("".join(row["bytes"] for row in view["rows"]) == node["bytes"],
          "the rows' bytes are %r, the trace's %s" % (view["rows"], node["bytes"]))
    starts = {part["offset"]: part for field in layout["fields"] for part in field["parts"]}
    pointers = {f["name"]: f for f in node["fields"] if f.get("kind") == "pointer"}
    at = 0
    for row in view["rows"]:
        size = len(row["bytes"]) // 2
        check(row["span"] == (str(at) if size == 1 else "%d\u2013%d" % (at, at + size - 1)),
              "a row at %d says %r" % (at, row["span"]))
        check(row["padding"] == (row["name"] == "padding") == (at not in starts),
              "the row at %d is %r" % (at, row))
        never = node.get("set", "1" * layout["size"])[at : at + size].count("0")
        check(row["never"] == never, "the row at %d marks %d never set, the trace %r"
              % (at, row["never"], node.get("set")))
        if row["name"] in pointers:
            to = pointers[row["name"]]["to"]
            check(row["note"] == ("null" if to is None else "\u2192 " + to),
                  "%s's bytes say %r, it points at %r" % (row["name"], row["note"], to))
        at += size
    blocks = [f["block_bytes"] for f in node["fields"] if "block_bytes" in f]
    check(view["block"] == "".join(blocks), "the block shows %r, the trace has %r"
          % (view["block"], blocks))
    return view


def bytes_are_shown(browser):
    """The bytes fixture's nodes, opened after it printed them: their byte views as the trace has
    them, in which axe-core finds nothing (saved as screenshots/ENGINE/bytes.png); a member
    focused lights its bytes, and a pointer's its arrow; the views stay open from step to
    step; at the end, the freed nodes' bytes are said to be as last read."""
    page = Page(browser, FIXTURES / "bytes")
    index = page.output.index(page.output[-1])
    page.go(index + 1)
    nodes = page.objects(index)
    check(len(nodes) == 2 and all("bytes" in node for node in nodes), "the nodes are %r" % nodes)
    for node in nodes:
        check(browser.script(BYTES, node["address"]) is None, "a byte view is open unasked")
        browser.script("document.getElementById(arguments[0]).scrollIntoView({block: 'nearest'})",
                       "bytes-" + node["address"])
        page.click("bytes-" + node["address"])
        check_byte_view(browser, page, node)
    found = axe_found(browser, "the byte views open")
    check(not found, "axe-core finds %d violations:\n  %s" % (len(found), "\n  ".join(found)))
    directory = BUILD / "screenshots" / browser.name
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "bytes.png").write_bytes(browser.screenshot())
    (first,) = [n for n in nodes if any(f.get("kind") == "pointer" and f["to"]
                                        for f in n["fields"])]
    names = [f["name"] for f in first["fields"]]
    row = "bytes-%s-next" % first["address"]
    browser.script("document.getElementById(arguments[0]).scrollIntoView({block: 'nearest'})", row)
    page.click(row)  # its name, which focuses its row
    view = browser.script(BYTES, first["address"])
    check([row["name"] for row in view["rows"] if row["lit"]] == ["next"],
          "focused, next lights %r" % [row for row in view["rows"] if row["lit"]])
    check(view["litArrows"] == [first["fields"][names.index("next")]["to"]],
          "focused, next lights the arrows %r" % view["litArrows"])
    browser.script("document.activeElement.blur()")
    page.click("forward")
    later = {o["address"]: o for o in page.objects(index + 1)}
    check(all(browser.script(BYTES, a) for a in later if a in {n["address"] for n in nodes}),
          "a byte view closed as the page stepped")
    for node in nodes:
        if node["address"] in later and "bytes" in later[node["address"]]:
            check_byte_view(browser, page, later[node["address"]])
    # At the end, freed: their bytes as last read, and said so.
    last = len(page.steps) - 1
    page.go(last + 1)
    freed = [n for n in page.objects(last) if n.get("freed") and "bytes" in n]
    check(len(freed) == 2, "at the end the nodes are %r" % page.objects(last))
    for node in freed:
        if browser.script(BYTES, node["address"]) is None:  # a page opened anew (WebKit)
            browser.script("document.getElementById(arguments[0]).scrollIntoView("
                           "{block: 'nearest'})", "bytes-" + node["address"])
            page.click("bytes-" + node["address"])
        caption = check_byte_view(browser, page, node)["caption"]
        check(caption.endswith("; as last read, before its block was freed"),
              "a freed node's bytes say %r" % caption)


def bytes_changed_are_said(browser):
    """main.cpp's page: where a node's next is set, the words name the bytes that changed, of
    next alone, and within its bytes."""
    page = Page(browser, BUILD)
    seen = 0
    for index in range(1, len(page.steps)):
        before = {o["address"]: o for o in page.objects(index - 1)}
        for node in page.objects(index):
            was = before.get(node["address"])
            if not was or "bytes" not in was or "bytes" not in node or node.get("freed"):
                continue
            old = {f["name"]: f for f in was["fields"]}
            new = {f["name"]: f for f in node["fields"]}
            if old["next"].get("to") is not None or not new["next"].get("to"):
                continue
            page.go(index + 1)
            said = page.view()["said"]
            (field,) = [f for f in page.trace["layouts"][node["layout"]]["fields"]
                        if f["name"] == "next"]
            start = said.find("that changed: ")
            changed = said[start + len("that changed: ") :].split(".")[0]
            check(start >= 0 and changed.endswith(" (next)") and ";" not in changed,
                  "the words are %r" % said)
            numbers = [int(n) for n in changed[: -len(" (next)")].replace(" to ", ", ")
                       .split(", ")]
            check(all(field["offset"] <= n < field["offset"] + field["size"] for n in numbers),
                  "%r are not next's bytes, %r" % (numbers, field))
            seen += 1
    check(seen == 4, "%d steps link a node, not 4" % seen)


def switched_to(browser, arch):
    """Waits for the page to be drawn anew for the run on arch, after a switch; the view."""
    for _ in range(100):
        try:
            pressed = browser.script("const b = document.getElementById(arguments[0]); "
                                     "return document.readyState === 'complete' && b && "
                                     "b.getAttribute('aria-pressed')", "arch-" + arch)
        except Exception:  # noqa: BLE001  (a call as the page reloads fails as each engine does)
            pressed = None
        if pressed == "true":
            return browser.script(VIEW)
        time.sleep(0.05)
    raise Failure("the page did not switch to the run on %s" % arch)


def step_keys(page):
    """Each step's frames and lines, as the runs are matched by, with how often seen before."""
    keys, seen = [], {}
    for step in page.steps:
        key = tuple((frame["function"], frame["line"]) for frame in step["frames"])
        keys.append((key, seen.get(key, 0)))
        seen[key] = seen.get(key, 0) + 1
    return keys


def runs_switched(browser):
    """The bytes fixture's page with its run on i386: switched after the print, it shows i386's
    step of the same line and frames, its nodes' bytes as i386's trace has them; switched back,
    the same step again; at a step i386's run has none like, it says that the runs differ there,
    and shows i386's step of that number."""
    own = Page(browser, FIXTURES / "bytes")
    other = Page(browser, FIXTURES / "bytes", architecture="i386")
    own_keys, other_keys = step_keys(own), step_keys(other)
    index = own.output.index(own.output[-1])
    own.go(index + 1)
    check(browser.script("return document.getElementById('arch-amd64')"
                         ".getAttribute('aria-pressed')") == "true", "amd64's button is not pressed")
    own.click("arch-i386")
    view = switched_to(browser, "i386")
    matched = other_keys.index(own_keys[index])
    matches_trace(other, view, matched)
    check(view["hash"] == "#step=%d&arch=i386" % (matched + 1), "the address is %r" % view["hash"])
    for node in other.objects(matched):
        own.click("bytes-" + node["address"])
        check_byte_view(browser, other, node)
    own.click("arch-amd64")
    matches_trace(own, switched_to(browser, "amd64"), index)
    unmatched = next(i for i, key in enumerate(own_keys) if key not in other_keys)
    own.go(unmatched + 1)
    own.click("arch-i386")
    view = switched_to(browser, "i386")
    matches_trace(other, view, min(unmatched, len(other.steps) - 1))
    said = browser.script("const p = document.getElementById('unmatched'); "
                          "return p && p.textContent")
    check(said and "of step %d on amd64: the runs differ there" % (unmatched + 1) in said,
          "at a step without its like the page says %r" % said)


# Each case, by its name, and the view it runs in (browsers.py); the cases on axe-core, one in
# each view.
VIEW_OF = {fits_a_phone: "phone", dark_scheme: "dark", long_word_is_cut: "phone"}
CASES = {case.__name__: (case, VIEW_OF.get(case, "desktop")) for case in [
    loads_clean, same_view_back_and_forth, printing_loop_end, every_node_freed_at_the_end,
    keys_and_address, markup_is_text, six_words, fault_is_shown, never_freed_is_shown,
    everything_in_view, slider_moves_the_page, focus_and_keys, list_in_order, dangling_is_said,
    dark_scheme, fits_a_phone, screenshots, long_word_is_cut, input_is_shown,
    no_input_is_said, bytes_are_shown, bytes_changed_are_said, runs_switched, changes_are_marked,
    boxes_glide, where_from, predict_switch, predict_whole_run, predict_wrong]}
CASES["boxes_stay_still"] = (boxes_glide, "still")
CASES.update(("axe_finds_nothing_" + view, (axe_finds_nothing, view)) for view in browsers.VIEWS)
CASES.update({"objects_in_frames": (objects_in_frames, "desktop"),
              "owns_is_said": (owns_is_said, "desktop"),
              "return_is_said": (return_is_said, "desktop"),
              "cursor_in_view": (cursor_in_view, "desktop"),
              "array_fits_a_phone": (array_fits_a_phone, "phone")})
CASES.update(("axe_while_teaching_" + view, (axe_while_teaching, view)) for view in browsers.VIEWS)
# axe-core on pages whose drawing main.cpp's does not show: a frame's objects, an array, what a
# smart pointer owns.
CASES.update(("axe_finds_nothing_%s" % name, (
    lambda browser, name=name: axe_finds_nothing(browser, FIXTURES / name), "desktop"))
    for name in ("array", "unique"))


def run(case, browser):
    """The case, then what the browser told all through it: nothing logged at warning or worse,
    no request but for the pages opened, no dialog."""
    case(browser)
    problems = browser.problems()
    check(not problems, "the page logged, asked for or opened %r" % problems)


def main():
    if sys.argv[1] == "--list":
        # Each test's arguments, a line each: a case and an engine to run it in.
        print("\n".join("%s %s" % (case, engine) for case in CASES for engine in browsers.ENGINES))
        return
    (case, view), engine = CASES[sys.argv[1]], sys.argv[2]
    with tempfile.TemporaryDirectory() as profile:
        try:
            browser = browsers.start(engine, profile, view)
            try:
                run(case, browser)
            finally:
                browser.quit()
        except Failure as failure:
            sys.exit("test_page.py: %s in %s: %s" % (sys.argv[1], engine, failure))


if __name__ == "__main__":
    main()
