// SPDX-License-Identifier: MIT
// The walkthrough page: drawing a step's view (the source, the frames and boxes, the input and
// the output), and the boxes gliding where the list's order moves them.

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

// What a field or variable holds, as the cells of the page show it; pointers to objects are
// drawn as a dot, from which an arrow is drawn once the boxes are laid out. key names the box or
// frame the entry is in, and, in a nested object, its member's name (dotted, a member's member).
function valueCell(entry, inside, key) {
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
    cell.dataset.target = targetOf(entry);
    return cell;
  }
  if (entry.kind === "nested") return el("td", {className: "held"}, nestedBox(entry, key));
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
  const cell = valueCell(entry, inside, key + " " + entry.name);
  if (entry.kind === "array") cell.dataset.holds = entry.name;
  const line = el("tr", {}, el("th", {scope: "row"}, entry.name), cell);
  const old = drawn.view.was.get(entry);
  if (!old && entry.since > 0 && entry.since < drawn.view.index && entry.set !== false &&
    entry.kind !== "object" && entry.kind !== "array" && entry.kind !== "nested") {
    const link = fromLink(entry.since, `step ${entry.since + 1}`, `Go to step ${entry.since + 1}, ` +
      `where line ${lineThatRan(entry.since).line} set ${entry.name}`, key + " " + entry.name);
    if (cell.lastChild && cell.lastChild.className === "dot") cell.lastChild.before(link);
    else cell.append(link);
  }
  if (old) {
    line.classList.add("changed");
    cell.prepend(el("del", {className: "note"}, el("span", {className: "unseen"}, "was "),
      oldValue(old), el("span", {className: "unseen"}, ", now")), " ");
    if (old.kind === "pointer" && old.to !== null && targetOf(old) !== targetOf(entry)) {
      cell.dataset.was = targetOf(old);
    }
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

// An object held in another (a Word, a member of a Pair), drawn inside its row: its type and
// address, and its members' rows. key is the row's: the box's address and the member's name,
// which the arrows to it find it by.
function nestedBox(entry, key) {
  const [address, ...names] = key.split(" ");
  const member = names.join(".");
  const state = entry.building ? "being made" : entry.unmade ? "not yet made" : "";
  const box = el("div", {className: "nested"},
    el("div", {}, entry.type + " at " + entry.at,
      el("span", {className: "state"}, state && ", " + state)),
    el("table", {}, el("tbody", {}, ...entry.fields.map((f) => row(f, "inside the node",
      address + " " + member)))));
  box.dataset.member = member;
  if (state) box.classList.add(entry.building ? "building" : "unmade");
  return box;
}

// A frame's array variable: its elements side by side, under its name.

function frameArray(variable) {
  const part = el("div", {className: "frame-array"}, el("div", {className: "array-name"},
    variable.name), el("div", {className: "array"},
    ...variable.elements.map((address) => drawn.box(address)).filter((box) => box)));
  part.dataset.variable = variable.name;
  return part;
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
  view: null, objects: new Map(), made: new Set(),
  start(view) {
    this.view = view;
    this.objects = view.objects;
    this.made = new Set();
  },
  box(address) {
    const object = this.objects.get(address);
    if (!object || this.made.has(address)) return null;
    this.made.add(address);
    return nodeBox(object, this.view.last);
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
    const object = objects.get(cell.dataset.target.split(" ")[0]);
    if (object && object.freed) cell.classList.add("dangling");
  }
}

function stateOf(object, last) {
  if (object.freed) return "freed";
  if (last && neverFreed.has(object.address)) return "never freed";
  if (object.building) return "being made";
  if (object.unmade) return "not yet made";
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
  for (const flag of ["freed", "building", "unmade", "unreadable", "unreached"]) {
    if (object[flag]) box.classList.add(flag);
  }
  if (state === "never freed") box.classList.add("leaked");
  // A freed object's pointers are not followed: its memory is no longer the program's.
  if (object.freed) box.querySelectorAll(".dot").forEach((dot) => dot.remove());
  bytesView(box, object);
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
    .map((v) => memory.querySelector('.node[data-address="' + boxOf(v) + '"]'))
    .find((box) => box);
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
  for (const [stream, id] of [["stdout", "output"], ["stderr", "errors"]]) {
    const shown = document.getElementById(id);
    shown.replaceChildren(...printers[stream].filter((k) => k <= index).map((k) => k < index
      ? printedLink(stream, k) : el("span", {className: "printed-now"}, steps[k][stream])));
    const kept = trace.end[stream + "_kept_said"];
    if (last && kept) shown.append(el("span", {className: "ended"}, `(${kept})`));
  }
  if (last && trace.end.how === "exit") {
    document.getElementById("output").append(el("span", {className: "ended"},
      "(then the program ends, exit status " + trace.end.status + ")"));
  }
  const pane = document.getElementById("output-pane");
  pane.scrollTop = pane.scrollHeight; // the last line written in sight
}

function drawProblem(view) {
  const problem = document.getElementById("problem");
  // A run nothing checked (under qemu) says so at each step, where findings would be.
  const shown = view.problems.length ? view.problems : [trace.end.unchecked_said].filter(Boolean);
  problem.textContent = shown.join(" ");
  problem.hidden = shown.length === 0;
}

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
