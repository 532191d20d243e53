// SPDX-License-Identifier: MIT
// The walkthrough page: draws one step of the trace embedded in the page, and moves between steps
// with the buttons, the keys and the address (#step=N). Everything the program holds is put in
// the page as text (textContent), never as markup.
"use strict";

const trace = JSON.parse(document.getElementById("trace").textContent);
const steps = trace.steps;
// Each step holds what the program wrote during it; the page shows what it wrote up to then.
const written = {stdout: [], stderr: []};
for (const stream of Object.keys(written)) {
  let sofar = "";
  for (const step of steps) {
    sofar += step[stream] || "";
    written[stream].push(sofar);
  }
}
const neverFreed = new Set(trace.end.never_freed || []);
const svgNS = "http://www.w3.org/2000/svg";
// Each object's place among the boxes: the order in which the run first reached it.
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

function objectsOf(step) {
  return step.objects.map((index) => trace.objects[index])
    .sort((a, b) => order.get(a.address) - order.get(b.address));
}

// What a field or variable holds, as the cells of the page show it; pointers to objects are
// drawn as a dot, from which an arrow is drawn once the boxes are laid out.
function valueCell(entry, inside) {
  if (entry.set === false) {
    return el("td", {className: "unset"}, entry.never ? "never given a value" : "not yet set");
  }
  if (entry.kind === "pointer") {
    if (entry.to === null) return el("td", {className: "null"}, "null");
    const cell = el("td", {className: "pointer"}, el("span", {className: "address"}, entry.to),
      el("span", {className: "dot"}));
    cell.dataset.to = entry.to;
    return cell;
  }
  if (entry.kind === "string") {
    const where = {
      inside: inside, heap: "on the free store at " + entry.at,
      elsewhere: "elsewhere, at " + entry.at, unknown: "",
    }[entry.chars];
    return el("td", {}, el("span", {className: "word"}, JSON.stringify(entry.value)),
      el("span", {className: "where"}, where));
  }
  return el("td", {}, entry.value);
}

function row(entry, inside) {
  return el("tr", {}, el("th", {scope: "row"}, entry.name), valueCell(entry, inside));
}

function drawSource(step) {
  const newest = step.frames[0];
  const list = document.getElementById("source");
  if (list.dataset.file !== newest.file) {
    list.replaceChildren(...trace.sources[newest.file].map((line) => el("li", {}, line)));
    list.dataset.file = newest.file;
  }
  for (const marked of list.querySelectorAll(".caller, .current")) {
    marked.className = "";
    marked.removeAttribute("aria-current");
  }
  for (const frame of step.frames.slice(1)) {
    if (frame.file === newest.file) list.children[frame.line - 1].className = "caller";
  }
  const at = list.children[newest.line - 1];
  at.className = "current";
  at.setAttribute("aria-current", "step");
  document.getElementById("source-heading").textContent =
    newest.file + ", line " + newest.line + ", in " + newest.function;
  const pane = document.getElementById("source-pane");
  pane.scrollTop = at.offsetTop + at.offsetHeight / 2 - pane.clientHeight / 2;
}

function drawFrames(step) {
  document.getElementById("frames").replaceChildren(...step.frames.map((frame, i) => {
    const box = el("div", {className: i === 0 ? "frame newest" : "frame"},
      el("div", {}, frame.function + ", line " + frame.line),
      el("table", {}, el("tbody", {},
        ...frame.variables.map((v) => row(v, "in the variable itself")))));
    return box;
  }));
}

function drawHeap(step, last) {
  document.getElementById("heap").replaceChildren(...objectsOf(step).map((object) => {
    const leaked = last && neverFreed.has(object.address);
    const state = object.freed ? "freed" : leaked ? "never freed" : object.building
      ? "being made" : object.unreadable ? "cannot be read"
        : object.unreached ? "no longer reached" : "";
    const box = el("div", {className: "node"},
      el("div", {}, object.type + " at " + object.address, el("span", {className: "state"}, state)),
      el("table", {}, el("tbody", {}, ...object.fields.map((f) => row(f, "inside the node")))));
    box.dataset.address = object.address;
    for (const flag of ["freed", "building", "unreadable", "unreached"]) {
      if (object[flag]) box.classList.add(flag);
    }
    if (leaked) box.classList.add("leaked");
    // A freed object's pointers are not followed: its memory is no longer the program's.
    if (object.freed) box.querySelectorAll(".dot").forEach((dot) => dot.remove());
    return box;
  }));
}

function drawOutput(index, last) {
  for (const [stream, id, name] of [["stdout", "output", "output"], ["stderr", "errors", "error"]]) {
    const shown = document.getElementById(id);
    shown.replaceChildren(written[stream][index]);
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
}

// What went wrong at the step, in words: memcheck's findings, and at the last step how the run
// ended, where it did not end well, and the nodes never freed.
function problems(index) {
  const found = (steps[index].errors || []).map((error) => error.said);
  if (index === steps.length - 1) {
    if (trace.end.how !== "exit" || trace.end.status !== 0) found.push(trace.end.said);
    if (neverFreed.size) {
      const objects = new Map(objectsOf(steps[index]).map((o) => [o.address, o]));
      found.push(`${neverFreed.size} of the program's objects ${neverFreed.size === 1 ? "was"
        : "were"} never freed: ` + [...neverFreed].map((address) => objects.has(address)
        ? "the node holding " + wordOf(objects.get(address)) : address).join(", ") + ".");
    }
  }
  return found;
}

function drawProblem(index) {
  const problem = document.getElementById("problem");
  const found = problems(index);
  problem.textContent = found.join(" ");
  problem.hidden = found.length === 0;
}

// An arrow from each dot to the box it points at, the boxes being laid out.
function drawArrows() {
  const svg = document.getElementById("arrows");
  const memory = document.getElementById("memory");
  const origin = memory.getBoundingClientRect();
  const marker = document.createElementNS(svgNS, "marker");
  for (const [name, value] of Object.entries({id: "tip", viewBox: "0 0 10 10", refX: "10",
    refY: "5", markerWidth: "7", markerHeight: "7", orient: "auto-start-reverse"})) {
    marker.setAttribute(name, value);
  }
  const tip = document.createElementNS(svgNS, "path");
  tip.setAttribute("d", "M0,0 L10,5 L0,10 z");
  marker.append(tip);
  const defs = document.createElementNS(svgNS, "defs");
  defs.append(marker);
  const arrows = [defs];
  for (const cell of memory.querySelectorAll("td.pointer")) {
    const dot = cell.querySelector(".dot");
    const box = memory.querySelector('.node[data-address="' + cell.dataset.to + '"]');
    if (!dot || !box) continue;
    const from = dot.getBoundingClientRect();
    const to = box.getBoundingClientRect();
    const x1 = from.left + from.width / 2 - origin.left;
    const y1 = from.top + from.height / 2 - origin.top;
    let x2;
    let y2;
    let d;
    if (to.left > from.right) { // into the box's left side, from a frame beside it
      x2 = to.left - origin.left;
      y2 = to.top + 12 - origin.top;
      const bend = Math.max(20, (x2 - x1) / 2);
      d = `M${x1},${y1} C${x1 + bend},${y1} ${x2 - bend},${y2} ${x2},${y2}`;
    } else { // round the right of the boxes, into the box's right side
      x2 = to.right - origin.left;
      y2 = to.top + 12 - origin.top;
      const out = Math.max(x1, x2) + 28;
      d = `M${x1},${y1} C${out},${y1} ${out},${y2} ${x2},${y2}`;
    }
    const path = document.createElementNS(svgNS, "path");
    path.setAttribute("d", d);
    path.setAttribute("marker-end", "url(#tip)");
    if (box.classList.contains("freed")) path.classList.add("dangling");
    path.dataset.to = cell.dataset.to;
    path.dataset.x = x2.toFixed(1);
    path.dataset.y = y2.toFixed(1);
    arrows.push(path);
  }
  svg.replaceChildren(...arrows);
}

// ---- What a step changed, in words ----

function wordOf(object) {
  const field = object.fields.find((f) => f.kind === "string");
  return field ? JSON.stringify(field.value) : "the " + object.type + " at " + object.address;
}

function pointed(address, objects) {
  if (address === null) return "null";
  const object = objects.get(address);
  return object ? "the node holding " + wordOf(object) : address;
}

function said(index) {
  const step = steps[index];
  const newest = step.frames[0];
  const words = [`Line ${newest.line} of ${newest.file}, in ${newest.function}, is about to run.`];
  if (index === 0) {
    return words.concat("The program has reached " + newest.function + ".", problems(index))
      .join(" ");
  }
  const before = steps[index - 1];
  const objects = new Map(objectsOf(step).map((o) => [o.address, o]));
  const earlier = new Map(objectsOf(before).map((o) => [o.address, o]));
  if (step.frames.length > before.frames.length) words.push(newest.function + " is called.");
  if (step.frames.length < before.frames.length) {
    words.push(before.frames[0].function + " has returned.");
  }
  const links = [];
  for (const object of objects.values()) {
    const was = earlier.get(object.address);
    if (!was || (was.freed && !object.freed)) {
      words.push(`A ${object.type} is made at ${object.address}` +
        (object.building ? ", its constructor about to run."
          : ", holding " + wordOf(object) + "."));
    } else if (object.freed && !was.freed) {
      words.push(`The node holding ${wordOf(object)} is freed.`);
    } else if (was.building && !object.building) {
      words.push(`The ${object.type} at ${object.address} now holds ${wordOf(object)}.`);
    } else if (!object.freed) {
      object.fields.forEach((field, i) => {
        const old = was.fields[i];
        if (field.kind === "pointer" && old.kind === "pointer" && field.to !== old.to) {
          links.push(`The ${field.name} of the node holding ${wordOf(object)} now points at ` +
            pointed(field.to, objects) + ".");
        }
      });
    }
  }
  words.push(...links);
  const older = new Map(before.frames.map((f) => [f.id, f]));
  for (const frame of step.frames) {
    const was = older.get(frame.id);
    if (!was) continue;
    for (const variable of frame.variables) {
      const old = was.variables.find((v) => v.name === variable.name);
      if (!old || variable.set === false || variable.kind !== "pointer") continue;
      if (old.set === false || old.to !== variable.to) {
        const verb = old.set === false ? "is set to" : "moves to";
        words.push(`${variable.name} ${verb} ${pointed(variable.to, objects)}.`);
      }
    }
  }
  if (step.stdout) words.push("Printed " + JSON.stringify(step.stdout) + ".");
  if (step.stderr) words.push("Printed on standard error " + JSON.stringify(step.stderr) + ".");
  return words.concat(problems(index)).join(" ");
}

// ---- Moving between steps ----

function show(index) {
  current = Math.min(Math.max(index, 0), steps.length - 1);
  const step = steps[current];
  drawSource(step);
  drawFrames(step);
  drawHeap(step, current === steps.length - 1);
  drawOutput(current, current === steps.length - 1);
  drawProblem(current);
  drawArrows();
  document.getElementById("counter").textContent = `Step ${current + 1} of ${steps.length}`;
  document.getElementById("said").textContent = said(current);
  document.getElementById("first").disabled = document.getElementById("back").disabled =
    current === 0;
  document.getElementById("last").disabled = document.getElementById("forward").disabled =
    current === steps.length - 1;
  if (location.hash !== "#step=" + (current + 1)) {
    history.replaceState(null, "", "#step=" + (current + 1));
  }
}

function fromAddress() {
  const match = /^#step=(\d+)$/.exec(location.hash);
  return match ? Number(match[1]) - 1 : 0;
}

document.title = trace.program + ", step by step";
document.getElementById("title").textContent = trace.program + ", step by step";
document.getElementById("first").addEventListener("click", () => show(0));
document.getElementById("back").addEventListener("click", () => show(current - 1));
document.getElementById("forward").addEventListener("click", () => show(current + 1));
document.getElementById("last").addEventListener("click", () => show(steps.length - 1));
document.addEventListener("keydown", (event) => {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const to = {ArrowLeft: current - 1, ArrowRight: current + 1, Home: 0, End: steps.length - 1};
  if (!(event.key in to)) return;
  event.preventDefault();
  show(to[event.key]);
});
window.addEventListener("hashchange", () => show(fromAddress()));
window.addEventListener("resize", drawArrows);
show(fromAddress());
// For walkthrough/bench: when the first step was drawn, after the page's navigation began.
performance.mark("first-step-drawn");
