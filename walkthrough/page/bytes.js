// SPDX-License-Identifier: MIT
// The byte view of the walkthrough page: an object's bytes under its box, on demand, grouped by
// the members that hold them as the trace's layout says, with the padding and the bytes never
// set marked, a pointer's bytes read as the address they hold, and a string's block on the free
// store; and the words for the bytes a step changed. Put before page.js, whose helpers it uses.
"use strict";

const bytesOpen = new Set(); // the addresses of the objects whose bytes are shown

// "0x..." from the bytes (hex) of a pointer, in the run's byte order.
function addressIn(hex) {
  const pairs = hex.match(/../g);
  if (trace.machine.order === "little") pairs.reverse();
  return "0x" + (BigInt("0x" + pairs.join("")).toString(16));
}

// The runs of an object's bytes, in order: each part of a member, and the padding between.
function bytesRuns(layout) {
  const runs = [];
  let at = 0;
  layout.fields.forEach((field, index) => {
    for (const part of field.parts) {
      if (part.offset > at) runs.push({name: "padding", offset: at, size: part.offset - at});
      runs.push(Object.assign({field: index}, part));
      at = Math.max(at, part.offset + part.size);
    }
  });
  if (layout.size > at) runs.push({name: "padding", offset: at, size: layout.size - at});
  return runs;
}

// The cell of a run named name: its name over its count bytes from offset, each byte in hex,
// those never set marked.
function bytesCell(name, hex, set, offset, count) {
  const bytes = el("div", {className: "hex"});
  const cell = el("td", {}, el("div", {className: "part"}, name), bytes);
  let never = 0;
  for (let i = offset; i < offset + count; i++) {
    const byte = el("span", {}, hex.slice(2 * i, 2 * i + 2));
    if (set && set[i] === "0") {
      byte.className = "never";
      never++;
    }
    bytes.append(byte, " ");
  }
  if (never) bytes.append(el("span", {className: "where"}, `${never} never set`));
  return cell;
}

function spanOf(offset, size) {
  return size === 1 ? String(offset) : `${offset}\u2013${offset + size - 1}`;
}

// The table of an object's bytes.
function bytesTable(object) {
  const layout = trace.layouts[object.layout];
  const machine = trace.machine;
  const rows = bytesRuns(layout).map((run) => {
    const tr = el("tr", {}, el("th", {scope: "row"}, spanOf(run.offset, run.size)),
      bytesCell(run.name, object.bytes, object.set, run.offset, run.size));
    if (run.field === undefined) tr.className = "padding";
    else tr.dataset.field = String(run.field);
    if (run.pointer) {
      const to = addressIn(object.bytes.slice(2 * run.offset, 2 * (run.offset + run.size)));
      const base = BigInt(object.address);
      const inside = BigInt(to) >= base && BigInt(to) < base + BigInt(layout.size);
      tr.querySelector(".hex").append(el("span", {className: "where"}, to === "0x0" ? "null"
        : "\u2192 " + to + (inside ? `, byte ${BigInt(to) - base} of this object` : "")));
      tr.dataset.to = to;
    }
    return tr;
  });
  const table = el("table", {className: "bytes"},
    el("caption", {}, `sizeof ${layout.size}, alignof ${layout.align}; ` +
      `${machine.order}-endian, ${machine.pointer}-byte pointers` +
      (machine.memcheck ? "" : "; no memcheck, so bytes never set are not known") +
      (object.freed ? "; as last read, before its block was freed" : "")),
    el("tbody", {}, ...rows));
  object.fields.forEach((field, index) => {
    if (field.block_bytes === undefined) return;
    const size = field.block_bytes.length / 2;
    table.append(el("tbody", {className: "block"},
      el("tr", {}, el("th", {scope: "rowgroup", colSpan: 2}, `${field.name}'s block on the ` +
        `free store, at ${field.block_at}: ${grouped(field.block)} bytes` +
        (size < field.block ? `, the first ${size} shown` : ""))),
      Object.assign(el("tr", {}, el("th", {scope: "row"}, spanOf(0, size)),
        bytesCell("characters", field.block_bytes, field.block_set, 0, size)),
      {className: "block-bytes"})));
    table.lastChild.dataset.field = String(index);
  });
  return table;
}

// Lights the byte rows of field index (or none, for null) in box's table, and the arrows that
// leave a lit pointer's dot.
function lightField(box, index) {
  for (const tr of box.querySelectorAll("table.bytes [data-field]")) {
    tr.classList.toggle("lit", tr.dataset.field === String(index));
  }
  const rows = box.querySelectorAll(":scope > table > tbody > tr");
  rows.forEach((tr, i) => tr.classList.toggle("lit", i === index));
  const dot = index === null ? null : rows[index].querySelector(".dot");
  const from = dot && dot.getBoundingClientRect();
  for (const path of document.querySelectorAll("#arrows path[data-to]")) {
    const start = path.getPointAtLength(0);
    const svg = path.ownerSVGElement.getBoundingClientRect();
    path.classList.toggle("lit", Boolean(from) && Math.abs(svg.left + start.x - from.left -
      from.width / 2) < 2 && Math.abs(svg.top + start.y - from.top - from.height / 2) < 2);
  }
}

// Adds the byte view to an object's box: its button, and where open, its table; hovering or
// focusing a member's row lights its bytes (and, with the table closed, says them).
function bytesView(box, object) {
  if (object.bytes === undefined) return;
  const open = bytesOpen.has(object.address);
  const toggle = el("button", {type: "button", className: "bytes-toggle",
    id: "bytes-" + object.address}, "bytes");
  toggle.setAttribute("aria-expanded", String(open));
  toggle.setAttribute("aria-label", `The bytes of the ${object.type} at ${object.address}`);
  toggle.addEventListener("click", () => {
    if (!bytesOpen.delete(object.address)) bytesOpen.add(object.address);
    show(current);
    const again = document.getElementById(toggle.id);
    if (again) again.focus();
  });
  // On the row of the box's links where it has one, so that a box grows by no row of its own.
  const links = box.querySelector(":scope > div.from");
  const view = el("div", {className: "bytes-view"});
  if (links) links.prepend(toggle);
  else view.append(toggle);
  box.append(view);
  const layout = trace.layouts[object.layout];
  const rows = box.querySelectorAll(":scope > table > tbody > tr");
  rows.forEach((tr, index) => {
    const field = layout.fields[index];
    if (!field) return;
    tr.title = `bytes ${spanOf(field.offset, field.size)}: ` +
      object.bytes.slice(2 * field.offset, 2 * (field.offset + field.size)).replace(/(..)/g, "$1 ")
        .trim();
    if (!open) return;
    tr.tabIndex = 0;
    tr.cells[0].id = `bytes-${object.address}-${field.name}`; // its name, to be clicked
    for (const name of ["mouseenter", "focusin"]) {
      tr.addEventListener(name, () => lightField(box, index));
    }
    for (const name of ["mouseleave", "focusout"]) {
      tr.addEventListener(name, () => lightField(box, null));
    }
  });
  if (open) view.append(bytesTable(object));
}

// The words for the bytes of an object that a step changed, by member: none where none did.
function bytesChanged(object, was) {
  if (object.bytes === undefined || was.bytes === undefined || object.layout !== was.layout) {
    return [];
  }
  const changed = trace.layouts[object.layout].fields.map((field) => {
    const runs = [];
    for (let i = field.offset; i < field.offset + field.size; i++) {
      if (object.bytes.substr(2 * i, 2) === was.bytes.substr(2 * i, 2)) continue;
      const last = runs[runs.length - 1];
      if (last && last[1] === i - 1) last[1] = i;
      else runs.push([i, i]);
    }
    return runs.length ? `${runs.map(([a, b]) => a === b ? `${a}` : `${a} to ${b}`)
      .join(", ")} (${field.name})` : "";
  }).filter((words) => words);
  if (!changed.length) return [];
  return [`The bytes of ${nodeNamed(object)} that changed: ${changed.join("; ")}.`];
}
