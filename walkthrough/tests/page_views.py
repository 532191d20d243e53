# SPDX-License-Identifier: MIT
# The cases of the page in each view (browsers.py): what a step shows in sight on the desktop,
# the dark scheme, a phone's width, the screenshots, and axe-core finding nothing.

import browsers
from page_teach import ASKED, FOCUS, GIVE, changes_of_pointers, question_of
from pages import BUILD, EXPECTED, FIXTURES, NODE_MODULES, Page, check, lines, loop_end, \
    matches_trace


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


VIEW_OF = {dark_scheme: "dark", fits_a_phone: "phone", array_fits_a_phone: "phone"}
# The cases, by name, with the view each runs in (browsers.py), as test_page.py lists them;
# axe-core's, one in each view.
CASES = {case.__name__: (case, VIEW_OF.get(case, "desktop")) for case in [
    everything_in_view, dark_scheme, fits_a_phone, array_fits_a_phone, screenshots]}
CASES.update(("axe_finds_nothing_" + view, (axe_finds_nothing, view)) for view in browsers.VIEWS)
CASES.update(("axe_while_teaching_" + view, (axe_while_teaching, view)) for view in browsers.VIEWS)
# axe-core on pages whose drawing main.cpp's does not show: a frame's objects, an array, what a
# smart pointer owns, objects held in others.
CASES.update(("axe_finds_nothing_%s" % name, (
    lambda browser, name=name: axe_finds_nothing(browser, FIXTURES / name), "desktop"))
    for name in ("array", "unique", "nested"))
