# SPDX-License-Identifier: MIT
# The cases of moving between steps: the keys, the buttons, the address and the slider, and
# the view the same whichever way a step is reached.

from pages import BUILD, FIXTURES, Page, check, matches_trace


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


# The cases, by name, with the view each runs in (browsers.py), as test_page.py lists them.
CASES = {case.__name__: (case, "desktop") for case in [
    loads_clean, same_view_back_and_forth, keys_and_address, slider_moves_the_page,
    focus_and_keys, cursor_in_view]}
