# SPDX-License-Identifier: MIT
# The cases of what a step changed: the rows, boxes and arrows marked as the trace says, and
# the boxes that the step moved gliding there.

import json

from pages import BUILD, FIXTURES, Page, check, matches_trace, walked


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


# The cases, by name, with the view each runs in (browsers.py), as test_page.py lists them.
CASES = {case.__name__: (case, "desktop") for case in [
    changes_are_marked, boxes_glide]}
CASES["boxes_stay_still"] = (boxes_glide, "still")
