// SPDX-License-Identifier: MIT
// The walkthrough page: the arrows, drawn from each pointer's dot to the box it points at once
// the boxes are laid out, and from each pointer a step moved to the box it left.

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

// The element an arrow to target (targetOf) ends on: a box, or an object nested in one.
function targetBox(memory, target) {
  const [address, member] = target.split(" ");
  const box = memory.querySelector('.node[data-address="' + address + '"]');
  return box && member ? box.querySelector('.nested[data-member="' + member + '"]') : box;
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
    const box = targetBox(memory, cell.dataset.target);
    if (!dot || !box) continue;
    const from = dot.getBoundingClientRect();
    const to = box.getBoundingClientRect();
    const x1 = from.left + from.width / 2 - origin.left;
    const y1 = from.top + from.height / 2 - origin.top;
    const left = to.left > from.right; // from a frame beside the boxes, into the left side
    const side = cell.dataset.target + (left ? " left" : " right");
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
    const freed = box.closest(".node").classList.contains("freed");
    path.setAttribute("marker-end", freed ? "url(#tip-dangling)" : "url(#tip)");
    if (freed) path.classList.add("dangling");
    path.dataset.to = cell.dataset.to;
    path.dataset.target = cell.dataset.target;
    arrows.push(path);
  }
  arrows.push(...oldArrows(memory, origin));
  svg.replaceChildren(...arrows);
}

// For each pointer the step moved, its old arrow, faint, from the pointer to the box it left.
function oldArrows(memory, origin) {
  const arrows = [];
  for (const cell of memory.querySelectorAll("td[data-was]")) {
    const box = targetBox(memory, cell.dataset.was);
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
