# SPDX-License-Identifier: MIT
# The cases of what the program's words and input become on the page: markup kept as text, a
# word too long to read whole cut, the input shown as it is read, or said to be empty.

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from page_views import axe_check
from pages import BUILD, FIXTURES, RUN_TRACE, SOURCE, Page, check, lines, matches_trace, whole_list, \
    word_of


# The markup fixture's third word.
MARKUP = "</script><img src=x onerror=alert(1)>"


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


VIEW_OF = {long_word_is_cut: "phone"}
# The cases, by name, with the view each runs in (browsers.py), as test_page.py lists them.
CASES = {case.__name__: (case, VIEW_OF.get(case, "desktop")) for case in [
    markup_is_text, long_word_is_cut, input_is_shown, no_input_is_said]}
