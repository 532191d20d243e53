# SPDX-License-Identifier: MIT
# The cases of an object's bytes on the page: the byte view as the trace has it, the bytes a
# step changed said, and the switch to the same program's run on another architecture.

import time

from browsers import Failure
from page_views import axe_found
from pages import BUILD, FIXTURES, VIEW, Page, check, matches_trace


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


def switched_to_s390x(browser):
    """The bytes fixture's page with its runs on i386 and s390x: switched to s390x after the
    print, it shows s390x's step of the same line and frames, each node's bytes as s390x's trace
    has them, its pointers most significant byte first, none marked never set; where findings
    would be, at that step and the last, it says the run was not under memcheck; and axe-core
    finds nothing there, the byte views open."""
    own = Page(browser, FIXTURES / "bytes")
    other = Page(browser, FIXTURES / "bytes", architecture="s390x")
    index = own.output.index(own.output[-1])
    own.go(index + 1)
    own.click("arch-s390x")
    view = switched_to(browser, "s390x")
    matched = step_keys(other).index(step_keys(own)[index])
    matches_trace(other, view, matched)
    check(view["hash"] == "#step=%d&arch=s390x" % (matched + 1), "the address is %r" % view["hash"])
    unchecked = other.trace["end"]["unchecked_said"]
    problem = "return document.getElementById('problem').hidden ? null : " \
              "document.getElementById('problem').textContent"
    check(browser.script(problem) == unchecked, "where findings would be, the page says %r"
          % browser.script(problem))
    for node in other.objects(matched):
        own.click("bytes-" + node["address"])
        check_byte_view(browser, other, node)
        rows = browser.script(BYTES, node["address"])["rows"]
        check(all(row["never"] == 0 for row in rows), "bytes marked never set: %r" % rows)
        check("no memcheck" in browser.script(BYTES, node["address"])["caption"],
              "the caption does not say there was no memcheck")
        (following,) = [row for row in rows if row["name"] == "next"]
        (to,) = [f["to"] for f in node["fields"] if f["name"] == "next"]
        check(to is None or int(following["bytes"], 16) == int(to, 16),
              "next's bytes %s, most significant first, are not %s" % (following["bytes"], to))
    found = axe_found(browser, "s390x's byte views open")
    check(not found, "axe-core finds %d violations:\n  %s" % (len(found), "\n  ".join(found)))
    other.go(len(other.steps))
    check(unchecked in (browser.script(problem) or ""), "at the last step the page says %r"
          % browser.script(problem))


# The cases, by name, with the view each runs in (browsers.py), as test_page.py lists them.
CASES = {case.__name__: (case, "desktop") for case in [
    bytes_are_shown, bytes_changed_are_said, runs_switched, switched_to_s390x]}
