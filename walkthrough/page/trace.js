// SPDX-License-Identifier: MIT
// The walkthrough page's script, in files that assemble.py puts together in the order of its
// SCRIPTS, as one script: this one, the trace embedded in the page (the run chosen, where the
// page has several: architectures.js), and each step's view, worked out once: its objects in
// the list's order, what it changed and what went wrong. Everything the program holds is put in the page as text
// (textContent), never as markup.
"use strict";

const trace = chosenTrace();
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

function pointers(entries) {
  return entries.filter((entry) => entry.kind === "pointer" && entry.to !== null);
}

// The pointers among entries and among the members of the objects nested in them (a Word held
// in a Pair).
function allPointers(entries) {
  return entries.flatMap((entry) => entry.kind === "nested" ? allPointers(entry.fields)
    : pointers([entry]));
}

// The box a pointer's arrow ends in: its object's, or, where that is a member of another object
// (its "in"), the other's.
function boxOf(entry) {
  return entry.in || entry.to;
}

// What a pointer points at, as the drawing names it: an object's address, or, for a member of
// another object, that object's address and the member's name.
function targetOf(entry) {
  return entry.in ? entry.in + " " + entry.member : entry.to;
}

// The object a pointer points at, among objects: a box's, or a member of one, named as the
// words name objects (its type, address and fields, freed with its owner).
function pointee(entry, objects) {
  let object = objects.get(boxOf(entry));
  for (const name of entry.in && object ? entry.member.split(".") : []) {
    const field = object.fields.find((f) => f.name === name && f.kind === "nested");
    if (!field) break;
    object = {type: field.type, address: field.at, fields: field.fields, freed: object.freed};
  }
  return object;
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
    if (!object.freed) allPointers(object.fields).forEach((field) => visit(boxOf(field)));
  };
  for (const frame of [...step.frames].reverse()) {
    pointers(frame.variables).forEach((variable) => visit(boxOf(variable)));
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
      // A nested object's members each by itself, the object they are in named by its own.
      const changed = (holder, now, then) => now.forEach((field, i) => {
        if (!then[i]) return;
        if (field.kind === "nested" && then[i].kind === "nested" && !then[i].unmade) {
          changed({type: field.type, address: field.at, fields: field.fields}, field.fields,
            then[i].fields);
        } else if (field.since === index) {
          fields.push({what: "field", object: holder, entry: field, old: then[i]});
        }
      });
      changed(object, object.fields, was.fields);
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

// The frame of the step before whose line has just run, as the trace names it: the newest, or,
// where a call has returned since, the caller, whose line the return let finish.
function lineThatRan(index) {
  return index === 0 ? null : steps[index - 1].frames[steps[index].ran];
}

// What went wrong at the step, in words: memcheck's findings, and at the last step how the run
// ended, where it did not end well, that nothing looked for findings (a run under qemu), and the
// nodes never freed.
function problemsOf(view) {
  const found = (view.step.errors || []).map((error) => error.said);
  if (view.last) {
    if (trace.end.how !== "exit" || trace.end.status !== 0) found.push(trace.end.said);
    if (trace.end.unchecked_said) found.push(trace.end.unchecked_said);
    if (trace.end.never_freed_said) found.push(trace.end.never_freed_said);
  }
  return found;
}
