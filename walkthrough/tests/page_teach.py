# SPDX-License-Identifier: MIT
# The cases of the page teaching: each value linked to the step it came from, and Predict,
# which asks what the next step will do before it shows it.

import json

from pages import BUILD, EXPECTED, FIXTURES, Page, check, loop_end, matches_trace, walked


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


# The cases, by name, with the view each runs in (browsers.py), as test_page.py lists them.
CASES = {case.__name__: (case, "desktop") for case in [
    where_from, predict_switch, predict_whole_run, predict_wrong]}
