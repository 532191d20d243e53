// SPDX-License-Identifier: MIT
// The walkthrough page: draws one step of the trace embedded in the page, and moves between steps
// with the buttons, the keys and the address (#step=N). Everything the program holds is put in
// the page as text (textContent), never as markup.
"use strict";

const trace = JSON.parse(document.getElementById("trace").textContent);
const steps = trace.steps;
// Each step holds what the program wrote during it; the page shows what it wrote up to then,
// each earlier step's part a link to that step (printedLink). The steps that wrote, by stream:
const printers = {stdout: [], stderr: []};
steps.forEach((step, index) => Object.keys(printers).forEach((stream) => {
  if (step[stream]) printers[stream].push(index);
}));
// How much of its standard input the program had read by each step, in bytes.
const input = new TextEncoder().encode(trace.input.text);
const inputRead = [];
for (const step of steps) {
  inputRead.push("input_read" in step ? step.input_read : inputRead[inputRead.length - 1] || 0);
}
// The input is shown where there is one, or where the program tried to read one.
const inputShown = "file" in trace.input || steps.some((step) => step.input_end);
const neverFreed = new Set(trace.end.never_freed || []);
const svgNS = "http://www.w3.org/2000/svg";
// Each object's first appearance in the run, which places the boxes no pointer reaches.
const order = new Map();
for (const object of trace.objects) {
  if (!order.has(object.address)) order.set(object.address, order.size);
}
let current = 0;

// el("td", {className: "x"}, "words", child...): an element with those properties and children,
// strings becoming text nodes.
function el(tag, properties, ...children) {
  const element = document.createElement(tag);
  Object.assign(element, properties);
  for (const child of children) {
    element.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return element;
}

function pointers(entries) {
  return entries.filter((entry) => entry.kind === "pointer" && entry.to !== null);
}

// A step's objects in the list's order, by address: from each frame's pointers, the outermost
// frame first, along the objects' own pointers; then those no pointer reaches, in the order the
// run made them.
function listOrder(step) {
  const objects = new Map(step.objects.map((index) => trace.objects[index])
    .map((object) => [object.address, object]));
  const placed = new Map();
  const visit = (address) => {
    const object = objects.get(address);
    if (!object || placed.has(address)) return;
    placed.set(address, object);
    if (!object.freed) pointers(object.fields).forEach((field) => visit(field.to));
  };
  for (const frame of [...step.frames].reverse()) {
    pointers(frame.variables).forEach((variable) => visit(variable.to));
  }
  [...objects.values()].filter((object) => !placed.has(object.address))
    .sort((a, b) => order.get(a.address) - order.get(b.address))
    .forEach((object) => placed.set(object.address, object));
  return placed;
}

// ---- A step's view, worked out once: what the page draws and says of it ----

const views = [];
function viewOf(index) {
  if (!views[index]) views[index] = makeView(index);
  return views[index];
}

// Each step's objects in the list's order, which the next step's view compares with its own.
const ordered = [];
function objectsAt(index) {
  if (!ordered[index]) ordered[index] = listOrder(steps[index]);
  return ordered[index];
}

function makeView(index) {
  const step = steps[index];
  const view = {index, step, last: index === steps.length - 1, objects: objectsAt(index),
    earlier: index ? objectsAt(index - 1) : new Map(), before: index ? steps[index - 1] : null};
  view.changes = changesOf(view);
  view.problems = problemsOf(view);
  // Each changed entry's old value, which its row shows struck through.
  view.was = new Map(view.changes.filter((change) => change.old).map((c) => [c.entry, c.old]));
  return view;
}

// What the step changed, in the order the words say it: the objects made, freed, or finished
// being made, then their fields, then the variables of the frames that were there before. The
// trace says since which step each value is held (its since), and when each object was made
// and freed; the step before gives the values they replace.
function changesOf(view) {
  const {index, objects, earlier, before} = view;
  if (!before) return [];
  const made = [], fields = [], variables = [];
  for (const object of objects.values()) {
    const was = earlier.get(object.address);
    if (object.made === index) {
      made.push({what: "made", object});
    } else if (object.freed_at === index) {
      made.push({what: "freed", object});
    } else if (!object.freed && was) {
      if (was.building && !object.building) made.push({what: "built", object});
      object.fields.forEach((field, i) => {
        if (field.since === index && was.fields[i]) {
          fields.push({what: "field", object, entry: field, old: was.fields[i]});
        }
      });
    }
  }
  const older = new Map(before.frames.map((f) => [f.id, f]));
  for (const frame of view.step.frames) {
    const was = older.get(frame.id);
    if (!was) continue;
    for (const variable of frame.variables) {
      const old = was.variables.find((v) => v.name === variable.name);
      if (!old || variable.since !== index || variable.set === false) continue;
      if (variable.kind === "object" || variable.kind === "array") continue; // their boxes say
      variables.push({what: "variable", frame, entry: variable, old});
    }
  }
  return [...made, ...fields, ...variables];
}


// What a field or variable holds, as the cells of the page show it; pointers to objects are
// drawn as a dot, from which an arrow is drawn once the boxes are laid out.
function valueCell(entry, inside) {
  if (entry.set === false) {
    return el("td", {className: "unset"}, entry.never ? "never given a value" : "not yet set");
  }
  if (entry.kind === "pointer") {
    const owns = entry.owns ? (entry.count === undefined ? "owns "
      : `owns ${entry.count} element${entry.count === 1 ? "" : "s"}, from `) : "";
    if (entry.to === null) return el("td", {className: "null"}, owns + "null");
    const cell = el("td", {className: "pointer"}, owns,
      el("span", {className: "address"}, entry.to), el("span", {className: "dot"}));
    cell.dataset.to = entry.to;
    return cell;
  }
  // An object of the frame's, drawn in the variable's row; an array of them, under the frame's
  // variables, its elements side by side (drawFrames).
  if (entry.kind === "object") return el("td", {className: "held"}, drawn.box(entry.at) || "");
  if (entry.kind === "array") {
    const cell = el("td", {className: "held"}, `${entry.elements.length} ` +
      `element${entry.elements.length === 1 ? "" : "s"}, below`);
    return cell;
  }
  if (entry.kind === "string") {
    const where = {
      inside: inside,
      heap: "on the free store at " + entry.at +
        ("block" in entry ? `, in a block of ${grouped(entry.block)} bytes` : ""),
      elsewhere: "elsewhere, at " + entry.at, unknown: "",
    }[entry.chars];
    const cell = el("td", {},
      el("span", {className: "word"}, quoted(entry.value, "length" in entry)));
    if ("length" in entry) {
      const shown = grouped(new TextEncoder().encode(entry.value).length);
      cell.append(el("span", {className: "where"}, (entry.length === null ? "more than " + shown
        : grouped(entry.length)) + ` characters; the first ${shown} shown`));
    }
    cell.append(el("span", {className: "where"}, where));
    return cell;
  }
  return el("td", {}, entry.value);
}

// A field's or variable's row; where the step changed it, marked, its old value struck through
// before the new, and an old target's address kept for its faint arrow.
function row(entry, inside, key) {
  const cell = valueCell(entry, inside);
  if (entry.kind === "array") cell.dataset.holds = entry.name;
  const line = el("tr", {}, el("th", {scope: "row"}, entry.name), cell);
  const old = drawn.view.was.get(entry);
  if (!old && entry.since > 0 && entry.since < drawn.view.index && entry.set !== false &&
    entry.kind !== "object" && entry.kind !== "array") {
    const link = fromLink(entry.since, `step ${entry.since + 1}`, `Go to step ${entry.since + 1}, ` +
      `where line ${lineThatRan(entry.since).line} set ${entry.name}`, key + " " + entry.name);
    if (cell.lastChild && cell.lastChild.className === "dot") cell.lastChild.before(link);
    else cell.append(link);
  }
  if (old) {
    line.classList.add("changed");
    cell.prepend(el("del", {className: "note"}, el("span", {className: "unseen"}, "was "),
      oldValue(old), el("span", {className: "unseen"}, ", now")), " ");
    if (old.kind === "pointer" && old.to !== null && old.to !== entry.to) cell.dataset.was = old.to;
  }
  return line;
}

// A value as its row showed it, short: a pointer by its address.
function oldValue(entry) {
  if (entry.set === false) return entry.never ? "never given a value" : "not yet set";
  if (entry.kind === "pointer") return entry.to === null ? "null" : entry.to;
  if (entry.kind === "string") return quotedShort(entry.value, WORD_SAID);
  return String(entry.value);
}

// A frame's array variable: its elements side by side, under its name.
// ---- Where each value came from ----

// A link to the step at which a value, a box or a line of output came to be, named by what it
// does (its name holding its text, as a reader of the screen sees it); key names what it is
// from, to find it again on the way back.
function fromLink(index, text, name, key) {
  const link = el("a", {className: "note from", href: "#step=" + (index + 1)}, text);
  link.setAttribute("aria-label", name);
  link.dataset.step = String(index);
  link.dataset.from = key;
  return link;
}

// The step a where-from link was followed from, which the Back-to button returns to, and the
// link followed.
const cameFrom = {step: null, key: null};
function follow(link) {
  cameFrom.step = current;
  cameFrom.key = link.dataset.from;
  show(Number(link.dataset.step));
  const back = document.getElementById("return");
  back.textContent = `Back to step ${cameFrom.step + 1}`;
  back.hidden = false;
  // Once the key that followed the link is done with: Firefox would press the button with it.
  setTimeout(() => back.focus());
}

function goBack() {
  const {step, key} = cameFrom;
  document.getElementById("return").hidden = true;
  cameFrom.step = null;
  show(step);
  const link = [...document.querySelectorAll("a.from")].find((a) => a.dataset.from === key);
  (link || document.getElementById("memory")).focus();
}

function frameArray(variable) {
  const part = el("div", {className: "frame-array"}, el("div", {className: "array-name"},
    variable.name), el("div", {className: "array"},
    ...variable.elements.map((address) => drawn.box(address)).filter((box) => box)));
  part.dataset.variable = variable.name;
  return part;
}

// The line that has just run: the newest of the step before; or, where a call has returned
// since, the caller's line, which the return let finish.
function lineThatRan(index) {
  if (index === 0) return null;
  const before = steps[index - 1];
  const newest = steps[index].frames[0];
  return before.frames.find((frame, k) => k > 0 && frame.id === newest.id) || before.frames[0];
}

// The line about to run, the line that has just run (where it is in the same file) and the older
// frames' lines, each marked in its own way.
function drawSource(index) {
  const step = steps[index];
  const newest = step.frames[0];
  const list = document.getElementById("source");
  if (list.dataset.file !== newest.file) {
    list.replaceChildren(...trace.sources[newest.file].map((line) => el("li", {}, line)));
    list.dataset.file = newest.file;
  }
  for (const marked of list.querySelectorAll("li[class]")) {
    marked.removeAttribute("class");
    marked.removeAttribute("aria-current");
  }
  for (const frame of step.frames.slice(1)) {
    if (frame.file === newest.file) list.children[frame.line - 1].classList.add("caller");
  }
  const ran = lineThatRan(index);
  if (ran && ran.file === newest.file) list.children[ran.line - 1].classList.add("ran");
  const at = list.children[newest.line - 1];
  at.classList.add("current");
  at.setAttribute("aria-current", "step");
  document.getElementById("source-heading").textContent =
    newest.file + ", line " + newest.line + ", in " + newest.function;
  const pane = document.getElementById("source-pane");
  pane.scrollTop = at.offsetTop + at.offsetHeight / 2 - pane.clientHeight / 2;
}

// The boxes of a step, each made once, as its place on the page (a frame, its variable's row,
// an array, the free store) asks for it.
const drawn = {
  view: null, step: null, last: false, objects: new Map(), made: new Set(),
  start(view) {
    this.view = view;
    this.step = view.step;
    this.last = view.last;
    this.objects = view.objects;
    this.made = new Set();
  },
  box(address) {
    const object = this.objects.get(address);
    if (!object || this.made.has(address)) return null;
    this.made.add(address);
    return nodeBox(object, this.last);
  },
  // An element of an array drawn with the rest, each under its index; any other box alone.
  group(object) {
    if (object.array === undefined) return this.box(object.address);
    const elements = [...this.objects.values()].filter((o) => o.array === object.array)
      .sort((a, b) => a.index - b.index);
    const boxes = elements.map((o) => this.box(o.address)).filter((box) => box);
    return boxes.length ? el("div", {className: "array"}, ...boxes) : null;
  },
};

function drawFrames(view) {
  const {step, objects} = view;
  document.getElementById("frames").replaceChildren(...step.frames.map((frame, i) => {
    const box = el("div", {className: i === 0 ? "frame newest" : "frame"},
      el("div", {}, frame.function + ", line " + frame.line),
      el("table", {}, el("tbody", {},
        ...frame.variables.map((v) => row(v, "in the variable itself", "frame " + frame.id)))),
      ...frame.variables.filter((v) => v.kind === "array").map(frameArray));
    // The frame's objects that no variable of its holds (a temporary, an object being made).
    const rest = [...drawn.objects.values()].filter((o) => o.frame === frame.id)
      .map((o) => drawn.group(o)).filter((part) => part);
    if (rest.length) box.append(el("div", {className: "temporaries"}, ...rest));
    return box;
  }));
  markDangling(document.getElementById("frames"), objects);
}

// A pointer's cell whose object is freed is marked dangling, which its dot and arrow show.
function markDangling(root, objects) {
  for (const cell of root.querySelectorAll("td.pointer")) {
    const object = objects.get(cell.dataset.to);
    if (object && object.freed) cell.classList.add("dangling");
  }
}

function stateOf(object, last) {
  if (object.freed) return "freed";
  if (last && neverFreed.has(object.address)) return "never freed";
  if (object.building) return "being made";
  if (object.unreadable) return "cannot be read";
  return object.unreached ? "no longer reached" : "";
}

function nodeBox(object, last) {
  const state = stateOf(object, last);
  const element = object.index === undefined ? "" : `[${object.index}] `;
  const box = el("div", {className: "node"},
    el("div", {}, element + object.type + " at " + object.address,
      el("span", {className: "state"}, state && ", " + state)),
    el("table", {}, el("tbody", {}, ...object.fields.map((f) => row(f, "inside the node",
      object.address)))));
  // Where the box came from and, freed, where it went: links to those steps.
  const links = [];
  if (object.made > 0 && object.made < drawn.view.index) {
    links.push(fromLink(object.made, `made at step ${object.made + 1}`, `made at step ` +
      `${object.made + 1}, by line ${lineThatRan(object.made).line}: go there`,
      object.address + " made"));
  }
  if (object.freed && object.freed_at < drawn.view.index) {
    links.push(fromLink(object.freed_at, `freed at step ${object.freed_at + 1}`, `freed at step ` +
      `${object.freed_at + 1}, by line ${lineThatRan(object.freed_at).line}: go there`,
      object.address + " freed"));
  }
  if (links.length) box.append(el("div", {className: "from"}, ...links));
  box.dataset.address = object.address;
  // Made or freed by the step just taken (the first step made nothing: it is where we start).
  const index = drawn.view.index;
  if (index && object.made === index) box.classList.add("made");
  if (object.freed_at === index) box.classList.add("just-freed");
  for (const flag of ["freed", "building", "unreadable", "unreached"]) {
    if (object[flag]) box.classList.add(flag);
  }
  if (state === "never freed") box.classList.add("leaked");
  // A freed object's pointers are not followed: its memory is no longer the program's.
  if (object.freed) box.querySelectorAll(".dot").forEach((dot) => dot.remove());
  return box;
}

// The objects on the free store (those in no frame), in the list's order.
function drawHeap(view) {
  const {objects} = view;
  const heap = document.getElementById("heap");
  heap.replaceChildren(...[...drawn.objects.values()].filter((o) => o.frame === undefined)
    .map((o) => drawn.group(o)).filter((part) => part));
  markDangling(heap, objects);
}

// The input, the part the program has read marked, and how much that is.
function drawInput(index) {
  document.getElementById("input-part").hidden = !inputShown;
  if (!inputShown) return;
  const read = Math.min(inputRead[index], input.length);
  const decoder = new TextDecoder();
  const kept = trace.input.size > input.length
    ? `; the page keeps the first ${grouped(input.length)}` : "";
  const note = "file" in trace.input ? `(${trace.input.file}: ${grouped(inputRead[index])} of ` +
    `${grouped(trace.input.size)} bytes read${kept})`
    : "(none was given: the program's standard input is empty)";
  document.getElementById("input").replaceChildren(
    el("span", {className: "read"}, decoder.decode(input.slice(0, read))),
    decoder.decode(input.slice(read)), el("span", {className: "ended"}, note));
}

// The box the newest frame's last pointer points at (the cursor of a loop, say) scrolled into
// the objects' pane where it is out of it.
function cursorInView(step) {
  const memory = document.getElementById("memory");
  const cursor = pointers(step.frames[0].variables).reverse()
    .map((v) => memory.querySelector('.node[data-address="' + v.to + '"]')).find((box) => box);
  if (!cursor || memory.scrollHeight <= memory.clientHeight) return;
  const pane = memory.getBoundingClientRect();
  const box = cursor.getBoundingClientRect();
  if (box.bottom > pane.bottom) memory.scrollTop += box.bottom - pane.bottom + 8;
  else if (box.top < pane.top) memory.scrollTop -= pane.top - box.top + 8;
}

// Each step's part of the output, a link to the step that printed it, made once.
const printedLinks = {stdout: [], stderr: []};
function printedLink(stream, index) {
  if (!printedLinks[stream][index]) {
    const text = steps[index][stream];
    printedLinks[stream][index] = fromLink(index, text, `${text.trim()}, printed at step ` +
      `${index + 1} by line ${lineThatRan(index).line}: go there`, stream + " " + index);
  }
  return printedLinks[stream][index];
}

function drawOutput(index, last) {
  for (const [stream, id, name] of [["stdout", "output", "output"], ["stderr", "errors", "error"]]) {
    const shown = document.getElementById(id);
    shown.replaceChildren(...printers[stream].filter((k) => k <= index).map((k) => k < index
      ? printedLink(stream, k) : el("span", {className: "printed-now"}, steps[k][stream])));
    const dropped = trace.end[stream + "_dropped"];
    if (last && dropped) {
      shown.append(el("span", {className: "ended"}, `(the page keeps the first ` +
        `${trace.end[stream + "_kept"]} bytes of standard ${name}; ${dropped} more were written)`));
    }
  }
  if (last && trace.end.how === "exit") {
    document.getElementById("output").append(el("span", {className: "ended"},
      "(then the program ends, exit status " + trace.end.status + ")"));
  }
  const pane = document.getElementById("output-pane");
  pane.scrollTop = pane.scrollHeight; // the last line written in sight
}

// What went wrong at the step, in words: memcheck's findings, and at the last step how the run
// ended, where it did not end well, and the nodes never freed.
function problemsOf(view) {
  const found = (view.step.errors || []).map((error) => error.said);
  if (view.last) {
    if (trace.end.how !== "exit" || trace.end.status !== 0) found.push(trace.end.said);
    if (trace.end.never_freed_said) found.push(trace.end.never_freed_said);
  }
  return found;
}

function drawProblem(view) {
  const problem = document.getElementById("problem");
  problem.textContent = view.problems.join(" ");
  problem.hidden = view.problems.length === 0;
}

// An arrow's tip, as a marker that the arrows' paths name.
function marker(id) {
  const tip = document.createElementNS(svgNS, "marker");
  for (const [name, value] of Object.entries({id, viewBox: "0 0 10 10", refX: "10",
    refY: "5", markerWidth: "7", markerHeight: "7", orient: "auto-start-reverse"})) {
    tip.setAttribute(name, value);
  }
  const path = document.createElementNS(svgNS, "path");
  path.setAttribute("d", "M0,0 L10,5 L0,10 z");
  tip.append(path);
  return tip;
}

// An arrow from each dot to the box it points at, the boxes being laid out; the arrows into one
// side of a box each end at a point of their own, down that side.
function drawArrows() {
  const svg = document.getElementById("arrows");
  const memory = document.getElementById("memory");
  const origin = svg.getBoundingClientRect(); // which scrolls with the boxes
  const dangling = marker("tip-dangling");
  dangling.classList.add("dangling");
  const was = marker("tip-was");
  was.classList.add("was");
  const defs = document.createElementNS(svgNS, "defs");
  defs.append(marker("tip"), dangling, was);
  const arrows = [defs];
  const ends = new Map(); // a box's side: the arrows that end on it so far
  for (const cell of memory.querySelectorAll("td.pointer")) {
    const dot = cell.querySelector(".dot");
    const box = memory.querySelector('.node[data-address="' + cell.dataset.to + '"]');
    if (!dot || !box) continue;
    const from = dot.getBoundingClientRect();
    const to = box.getBoundingClientRect();
    const x1 = from.left + from.width / 2 - origin.left;
    const y1 = from.top + from.height / 2 - origin.top;
    const left = to.left > from.right; // from a frame beside the boxes, into the left side
    const side = cell.dataset.to + (left ? " left" : " right");
    const before = ends.get(side) || 0;
    ends.set(side, before + 1);
    const x2 = (left ? to.left : to.right) - origin.left;
    const y2 = Math.min(to.top + 10 + 10 * before, to.bottom - 4) - origin.top;
    let d;
    if (left) {
      const bend = Math.max(20, (x2 - x1) / 2);
      d = `M${x1},${y1} C${x1 + bend},${y1} ${x2 - bend},${y2} ${x2},${y2}`;
    } else { // round the right of the boxes
      const out = Math.max(x1, x2) + 28;
      d = `M${x1},${y1} C${out},${y1} ${out},${y2} ${x2},${y2}`;
    }
    const path = document.createElementNS(svgNS, "path");
    path.setAttribute("d", d);
    const freed = box.classList.contains("freed");
    path.setAttribute("marker-end", freed ? "url(#tip-dangling)" : "url(#tip)");
    if (freed) path.classList.add("dangling");
    path.dataset.to = cell.dataset.to;
    arrows.push(path);
  }
  arrows.push(...oldArrows(memory, origin));
  svg.replaceChildren(...arrows);
}

// For each pointer the step moved, its old arrow, faint, from the pointer to the box it left.
function oldArrows(memory, origin) {
  const arrows = [];
  for (const cell of memory.querySelectorAll("td[data-was]")) {
    const box = memory.querySelector('.node[data-address="' + cell.dataset.was + '"]');
    if (!box) continue;
    const dot = cell.querySelector(".dot");
    const from = (dot || cell).getBoundingClientRect();
    const to = box.getBoundingClientRect();
    const x1 = (dot ? from.left + from.width / 2 : from.right) - origin.left;
    const y1 = from.top + from.height / 2 - origin.top;
    const left = to.left > from.right;
    const x2 = (left ? to.left : to.right) - origin.left;
    const y2 = to.bottom - 6 - origin.top;
    const out = Math.max(x1, x2) + 40;
    const path = document.createElementNS(svgNS, "path");
    path.setAttribute("d", left ? `M${x1},${y1} C${x1 + 40},${y1} ${x2 - 40},${y2} ${x2},${y2}`
      : `M${x1},${y1} C${out},${y1} ${out},${y2} ${x2},${y2}`);
    path.setAttribute("marker-end", "url(#tip-was)");
    path.classList.add("was");
    path.dataset.was = cell.dataset.was;
    arrows.push(path);
  }
  return arrows;
}

// ---- What a step changed, in words ----

// A number as valgrind and the trace's words write it: 5,000.
function grouped(number) {
  return String(number).replace(/\B(?=(\d{3})+$)/g, ",");
}

// Text in quotes; where it is cut, its quotes left open after an ellipsis.
function quoted(text, cut) {
  return cut ? JSON.stringify(text).slice(0, -1) + "\u2026" : JSON.stringify(text);
}

// How much of a word, and of what a step printed, the words quote: a longer one is cut there.
const WORD_SAID = 40;
const PRINTED_SAID = 80;

function quotedShort(text, limit) {
  return text.length > limit ? quoted(text.slice(0, limit), true) : quoted(text);
}

function wordOf(object) {
  const field = object.fields.find((f) => f.kind === "string");
  return field ? quotedShort(field.value, WORD_SAID)
    : "the " + object.type + " at " + object.address;
}

// What a step printed or read, in words: a long text cut, with its length.
function printed(text) {
  return quotedShort(text, PRINTED_SAID) + (text.length > PRINTED_SAID
    ? ` (${grouped(text.length)} characters in all)` : "");
}

function pointed(address, objects) {
  if (address === null) return "null";
  const object = objects.get(address);
  if (!object) return address;
  return (object.freed ? "the freed node that held " : "the node holding ") + wordOf(object);
}

// A value as the words say it: a pointer as the node it points at.
function valueSaid(entry, objects) {
  if (entry.kind === "pointer") return pointed(entry.to, objects);
  if (entry.kind === "string") return JSON.stringify(entry.value);
  return entry.set === false ? "a value never set" : entry.value;
}

// A line of the source, as the words quote it.
function code(frame) {
  return "\u201C" + trace.sources[frame.file][frame.line - 1].trim() + "\u201D";
}

// What the arrows show that a reader of the words needs said: pointers left dangling, and
// objects no pointer reaches.
function arrowsSaid(view) {
  const {objects, last} = view;
  const words = [];
  for (const frame of view.step.frames) {
    for (const variable of pointers(frame.variables)) {
      const object = objects.get(variable.to);
      if (object && object.freed) {
        words.push(`${variable.name} points at ${pointed(variable.to, objects)}: it is left ` +
          "dangling.");
      }
    }
  }
  for (const object of objects.values()) {
    if (object.unreached && !object.freed && !(last && neverFreed.has(object.address))) {
      words.push(`The node holding ${wordOf(object)} is no longer reached by any pointer.`);
    }
  }
  return words;
}

// The line that ran, and the calls made and returned from since the step before.
function ranSaid(view) {
  const {step, before} = view;
  const ran = before.frames[0];
  const words = [`Line ${ran.line} of ${ran.file}, in ${ran.function}, ran: ${code(ran)}.`];
  if (step.frames.length > before.frames.length) words.push(step.frames[0].function + " is called.");
  const caller = lineThatRan(view.index);
  if (caller !== ran) {
    words.push(`${ran.function} has returned to line ${caller.line}, in ${caller.function}, ` +
      `which ran on: ${code(caller)}.`);
  } else if (step.frames.length < before.frames.length) {
    words.push(ran.function + " has returned.");
  }
  for (const call of step.returned || []) {
    if (call.value) words.push(`${call.function} returned ${valueSaid(call.value, view.objects)}.`);
  }
  return words;
}

// Each of the step's changes (changesOf) in words; a field of an object just finished being made
// is said with it.
function changeSaid(change, objects) {
  const {object, entry, old} = change;
  switch (change.what) {
    case "made":
      return `A ${object.type} is made at ${object.address}` + (object.building
        ? ", its constructor about to run." : ", holding " + wordOf(object) + ".");
    case "freed":
      return `The node holding ${wordOf(object)} is freed.`;
    case "built":
      return `The ${object.type} at ${object.address} now holds ${wordOf(object)}.`;
    case "field":
      if (old.set === false) return null; // said as the object is finished being made
      if (entry.kind === "pointer" && old.to === entry.to) return null;
      return `The ${entry.name} of the node holding ${wordOf(object)} ` + (entry.kind === "pointer"
        ? "now points at " + pointed(entry.to, objects) : "is now " + valueSaid(entry, objects)) +
        ".";
    default: // a variable
      if (entry.kind === "pointer" && old.to === entry.to && old.set !== false) return null;
      if (entry.kind === "pointer") {
        return `${entry.name} ${old.set === false ? "is set to" : "moves to"} ` +
          pointed(entry.to, objects) + ".";
      }
      return `${entry.name} ${old.set === false ? "is set to" : "is now"} ` +
        valueSaid(entry, objects) + ".";
  }
}

// What the program read and printed in the step.
function streamsSaid(view) {
  const {index, step} = view;
  const words = [];
  if ("input_read" in step) {
    // Beyond what the page keeps of the input, a read is said by its size.
    const read = step.input_read > input.length
      ? `${grouped(step.input_read - inputRead[index - 1])} bytes`
      : printed(new TextDecoder().decode(input.slice(inputRead[index - 1], step.input_read)));
    words.push(`Read ${read} from standard input.`);
  }
  if (step.input_end) {
    words.push("file" in trace.input
      ? "The program tried to read past the end of its standard input."
      : "The program tried to read from standard input, which is empty: no input was given " +
        "(WORDLIST_WALKTHROUGH_INPUT names a file for it).");
  }
  if (step.stdout) words.push("Printed " + printed(step.stdout) + ".");
  if (step.stderr) words.push("Printed on standard error " + printed(step.stderr) + ".");
  return words;
}

// The step's words: the line that has just run and what it changed, what the arrows show, what
// went wrong, and the line about to run.
function said(view) {
  const newest = view.step.frames[0];
  const next = `Next, line ${newest.line} of ${newest.file}, in ${newest.function}: ` +
    `${code(newest)}.`;
  const opening = `Step ${view.index + 1} of ${steps.length}.`;
  if (!view.before) {
    return [opening, `The program has reached ${newest.function}.`, next, ...view.problems]
      .join(" ");
  }
  const changes = view.changes.map((change) => changeSaid(change, view.objects))
    .filter((words) => words);
  return [opening, ...ranSaid(view), ...changes, ...streamsSaid(view), ...arrowsSaid(view),
    ...view.problems, next].join(" ");
}

// ---- Moving between steps ----

const buttons = {
  first: () => 0, back: () => current - 1, forward: () => current + 1, last: () => steps.length - 1,
};

// Where each box is in the objects' pane, by address, as the pane's content places it.
function boxPlaces() {
  const memory = document.getElementById("memory");
  const pane = memory.getBoundingClientRect();
  const places = new Map();
  for (const box of memory.querySelectorAll(".node")) {
    const r = box.getBoundingClientRect();
    places.set(box.dataset.address, [r.left - pane.left + memory.scrollLeft,
      r.top - pane.top + memory.scrollTop]);
  }
  return places;
}

// The boxes that the step moved (the list's order changed) glide from where they were, the
// arrows hidden until they are in place; with prefers-reduced-motion, they are simply there.
const still = matchMedia("(prefers-reduced-motion: reduce)");
function glide(places) {
  if (still.matches) return;
  const moving = [];
  for (const [address, [x, y]] of boxPlaces()) {
    const was = places.get(address);
    if (!was || (Math.abs(was[0] - x) < 1 && Math.abs(was[1] - y) < 1)) continue;
    const box = document.querySelector('#memory .node[data-address="' + address + '"]');
    moving.push(box.animate([{transform: `translate(${was[0] - x}px, ${was[1] - y}px)`},
      {transform: "none"}], {duration: 400, easing: "ease-in-out"}));
  }
  if (!moving.length) return;
  const arrows = document.getElementById("arrows");
  arrows.classList.add("moving");
  Promise.all(moving.map((animation) => animation.finished.catch(() => null)))
    .then(() => arrows.classList.remove("moving"));
}

// The step at index drawn, with the verdict on the learner's prediction of it, if there is one.
function show(index, verdict = "") {
  const places = boxPlaces();
  current = Math.min(Math.max(index, 0), steps.length - 1);
  const view = viewOf(current);
  // The words and the output first: they size the source pane, which is then scrolled.
  document.getElementById("counter").textContent = `Step ${current + 1} of ${steps.length}`;
  document.getElementById("verdict").textContent = verdict;
  document.getElementById("said").textContent = said(view);
  drawProblem(view);
  drawInput(current);
  drawOutput(current, view.last);
  drawSource(current);
  drawn.start(view);
  drawFrames(view);
  document.getElementById("memory").classList.toggle("holding",
    document.querySelector("#frames .frame-array") !== null);
  drawHeap(view);
  cursorInView(view.step);
  drawArrows();
  glide(places);
  // aria-disabled rather than disabled: a button that focus is on keeps it as it becomes
  // unusable (Forward at the last step).
  for (const [id, where] of Object.entries(buttons)) {
    document.getElementById(id).setAttribute("aria-disabled", String(where() === current ||
      where() < 0 || where() >= steps.length));
  }
  if (predicting.asked && predicting.asked.index !== current + 1) {
    predicting.asked = null; // the learner went elsewhere
    document.getElementById("question").hidden = true;
  }
  drawPredict();
  const slider = document.getElementById("slider");
  slider.max = String(steps.length);
  slider.value = String(current + 1);
  slider.setAttribute("aria-valuetext", `Step ${current + 1} of ${steps.length}`);
  setAddress(address());
}

// The address holds the step, without adding to the history. Browsers allow a page only so many
// history changes in 10 s (WebKit 100, Chromium 200, throttling beyond), which a walk with the
// keys can outrun: past 90 in 10 s, the address follows once the oldest of them is 10 s old.
const addressChanges = [];
let addressLater = null;
function setAddress(hash) {
  if (location.hash === hash || addressLater !== null) return;
  const now = performance.now();
  while (addressChanges.length && now - addressChanges[0] > 10000) addressChanges.shift();
  if (addressChanges.length >= 90) {
    addressLater = setTimeout(() => {
      addressLater = null;
      setAddress(address());
    }, 10000 - (now - addressChanges[0]));
    return;
  }
  addressChanges.push(now);
  try {
    history.replaceState(null, "", hash);
  } catch (error) {
    if (error.name !== "SecurityError") throw error;
    location.replace(hash);
  }
}

// The step, and whether the learner is predicting: #step=N, or #step=N&predict.
function address() {
  return "#step=" + (current + 1) + (predicting.on ? "&predict" : "");
}

function fromAddress() {
  const match = /^#step=(\d+)(&predict)?$/.exec(location.hash);
  return match ? Number(match[1]) - 1 : 0;
}

// ---- Predict: the learner says what the next step will do before it is shown ----

const predicting = {on: /&predict$/.test(location.hash), asked: null, right: 0, answered: 0};

// What the step at index does that is worth predicting, the step before it being shown: a
// pointer it moves, what it prints, or a line it goes to that is not the next one down (a loop's
// test, a call, a return). The trace's next step has the answer.
function questionOf(index) {
  if (index === 0 || index >= steps.length) return null;
  const view = viewOf(index);
  const ran = lineThatRan(index); // the caller's line, where a call returns into it
  const moved = view.changes.find((change) => change.entry && change.entry.kind === "pointer" &&
    change.old.set !== false && change.old.to !== change.entry.to);
  if (moved) {
    const name = moved.what === "variable" ? moved.entry.name
      : `the ${moved.entry.name} of the node holding ${wordOf(moved.object)}`;
    return {kind: "pointer", index, change: moved, name,
      text: `Where will ${name} point once line ${ran.line} has run?`};
  }
  if (view.step.stdout) {
    return {kind: "printed", index, text: `What will line ${ran.line} print?`};
  }
  const next = view.step.frames[0];
  const at = view.before.frames[0];
  if (next.file !== at.file || next.line !== at.line + 1) {
    return {kind: "line", index, text: `Which line runs after line ${at.line}?`};
  }
  return null;
}

// The question's answers to choose from, or the box to type one into.
function answers(question) {
  const before = viewOf(question.index - 1);
  if (question.kind === "pointer") {
    const choices = [...before.objects.values()].filter((o) => !o.freed)
      .map((o) => [o.address, "the node holding " + wordOf(o)]).concat([["null", "null"]]);
    return el("fieldset", {}, el("legend", {}, question.text), ...choices.map(([value, words]) =>
      el("label", {}, el("input", {type: "radio", name: "answer", value}), " " + words)));
  }
  if (question.kind === "printed") {
    return el("label", {}, question.text + " ", el("input", {type: "text", name: "answer",
      autocomplete: "off", spellcheck: false}));
  }
  const file = before.step.frames[0].file;
  return el("label", {}, question.text + " ", el("select", {name: "answer"},
    ...trace.sources[file].map((line, i) => el("option", {value: String(i + 1)},
      `${i + 1}: ${line.trim()}`))));
}

function ask(question) {
  predicting.asked = question;
  const form = document.getElementById("question");
  form.dataset.kind = question.kind;
  document.getElementById("choices").replaceChildren(answers(question));
  if (question.kind === "line") {
    form.querySelector("select").value = String(viewOf(question.index - 1).step.frames[0].line);
  }
  form.hidden = false;
  document.getElementById("verdict").textContent = "";
  form.querySelector("input, select").focus();
}

// The answer given to the question asked, judged by the step it asked about, which is shown.
function answer(given) {
  const question = predicting.asked;
  const form = document.getElementById("question");
  form.hidden = true;
  predicting.asked = null;
  let verdict = "Skipped.";
  if (given !== null) {
    const right = isRight(question, given);
    predicting.answered += 1;
    predicting.right += right ? 1 : 0;
    verdict = (right ? "Right: " : "Not quite: ") + why(question);
  }
  show(question.index, verdict);
  document.getElementById("forward").focus();
}

function isRight(question, given) {
  const step = steps[question.index];
  if (question.kind === "pointer") return given === String(question.change.entry.to);
  if (question.kind === "printed") return given === step.stdout || given + "\n" === step.stdout;
  return Number(given) === step.frames[0].line;
}

// Why the step did what it did, in words.
function why(question) {
  const view = viewOf(question.index);
  const ran = lineThatRan(question.index);
  if (question.kind === "pointer") {
    const {entry, old} = question.change;
    const was = view.earlier.get(old.to);
    const through = was && was.fields.find((f) => f.kind === "pointer" && f.to === entry.to);
    const name = question.name.charAt(0).toUpperCase() + question.name.slice(1);
    return `${name} moves to ` + (through
      ? `the node after ${wordOf(was)}: it holds ${question.name}->${through.name}.`
      : `${pointed(entry.to, view.objects)}, as line ${ran.line} says: ${code(ran)}.`);
  }
  if (question.kind === "printed") return `line ${ran.line} prints ${printed(view.step.stdout)}.`;
  const next = view.step.frames[0];
  const at = view.before.frames[0];
  const how = view.step.frames.length > view.before.frames.length ? `it calls ${next.function}`
    : view.step.frames.length < view.before.frames.length ? `${at.function} returns`
      : next.line < at.line ? "the run goes back up, to a loop's test" : "the run jumps on";
  return `line ${next.line} runs next: ${how}.`;
}

function drawPredict() {
  const button = document.getElementById("predict");
  button.setAttribute("aria-checked", String(predicting.on));
  const score = document.getElementById("score");
  score.hidden = !predicting.on;
  score.textContent = `${predicting.right} of ${predicting.answered} right`;
}

// Where the learner moves: forward a step, predicting, asks first where the step is worth it.
function go(index) {
  if (predicting.asked) {
    answer(null);
    return;
  }
  const question = predicting.on && index === current + 1 ? questionOf(index) : null;
  if (question) ask(question);
  else show(index);
}

document.title = trace.program + ", step by step";
document.getElementById("title").textContent = trace.program + ", step by step";
for (const [id, where] of Object.entries(buttons)) {
  document.getElementById(id).addEventListener("click", (event) => {
    if (event.currentTarget.getAttribute("aria-disabled") !== "true") go(where());
  });
}
document.getElementById("slider").addEventListener("input", (event) => {
  show(Number(event.target.value) - 1);
});
document.addEventListener("click", (event) => {
  const link = event.target.closest && event.target.closest("a.from");
  if (!link) return;
  event.preventDefault();
  follow(link);
});
document.getElementById("return").addEventListener("click", goBack);
document.getElementById("predict").addEventListener("click", () => {
  predicting.on = !predicting.on;
  if (!predicting.on && predicting.asked) answer(null);
  drawPredict();
  setAddress(address());
});
document.getElementById("question").addEventListener("submit", (event) => {
  event.preventDefault();
  const given = new FormData(event.target).get("answer");
  if (given !== null && given !== "" || predicting.asked.kind === "printed") answer(given || "");
});
document.getElementById("skip").addEventListener("click", () => answer(null));
document.getElementById("to-output").addEventListener("click", () => {
  const pane = document.getElementById("output-pane");
  pane.scrollIntoView({block: "nearest"});
  pane.focus();
});
// The step keys, but where focus is in a pane that scrolls (whose own keys they are then) or on
// the slider (which moves by them itself).
document.addEventListener("keydown", (event) => {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  if (event.target.closest && event.target.closest("section, input, select")) return;
  const to = {ArrowLeft: current - 1, ArrowRight: current + 1, Home: 0, End: steps.length - 1};
  if (!(event.key in to)) return;
  event.preventDefault();
  go(to[event.key]);
});
window.addEventListener("hashchange", () => {
  const on = /&predict$/.test(location.hash);
  if (on !== predicting.on) {
    predicting.on = on;
    drawPredict();
  }
  if (fromAddress() !== current) show(fromAddress()); // not the page's own setAddress
});
window.addEventListener("resize", drawArrows);
show(fromAddress());
// For walkthrough/bench: when the first step was drawn, after the page's navigation began.
performance.mark("first-step-drawn");
