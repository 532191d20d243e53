// SPDX-License-Identifier: MIT
// The runs of one program on several architectures in one page: the one shown, named in the
// address (#step=N&arch=ARCH), and the switch to another at the same step, matched by its line
// and frames; where the other run has no such step, the page says so. Put before page.js, whose
// trace it chooses.
"use strict";

const runs = JSON.parse(document.getElementById("trace").textContent);
// Each architecture's trace by its name, the page's own run first; null for a page of one run.
const architectures = runs.architectures || null;
// Each step's frames as the trace has them: the page's data holds each frame once (assemble.py).
for (const run of architectures ? Object.values(architectures) : [runs]) {
  for (const step of run.steps) step.frames = step.frames.map((index) => run.frames[index]);
}

function architectureInAddress() {
  const match = /&arch=([\w-]+)/.exec(location.hash);
  return match && architectures && match[1] in architectures ? match[1]
    : architectures && Object.keys(architectures)[0];
}

const shownArchitecture = architectureInAddress();

// The trace the page shows.
function chosenTrace() {
  return architectures ? architectures[shownArchitecture] : runs;
}

// What the address adds to the step for the run shown.
function architectureSuffix() {
  return architectures ? "&arch=" + shownArchitecture : "";
}

// A step as the runs are matched by: its frames' functions and lines, newest first.
function stepKey(step) {
  return step.frames.map((frame) => `${frame.function}:${frame.line}`).join(" ");
}

// The step of run to that matches step index of run from: the one with the same frames and
// lines, as many times seen before; or, where there is none, null.
function matchedStep(from, index, to) {
  const key = stepKey(from.steps[index]);
  const seen = from.steps.slice(0, index).filter((step) => stepKey(step) === key).length;
  const same = [];
  to.steps.forEach((step, i) => {
    if (stepKey(step) === key) same.push(i);
  });
  return seen < same.length ? same[seen] : null;
}

// The switch, in the page's controls: a button for each run, the one shown pressed; and what
// the address says of a switch that found no matching step.
function drawArchitectures() {
  if (!architectures) return;
  const group = el("span", {id: "architectures", role: "group"});
  group.setAttribute("aria-label", "Architecture");
  for (const [name, run] of Object.entries(architectures)) {
    const button = el("button", {type: "button", id: "arch-" + name}, name);
    button.setAttribute("aria-pressed", String(name === shownArchitecture));
    button.title = `The run on ${name}: ${run.machine.order}-endian, ` +
      `${run.machine.pointer}-byte pointers, ` +
      (run.machine.memcheck ? "under memcheck" : "without memcheck");
    button.addEventListener("click", () => {
      if (name === shownArchitecture) return;
      const to = matchedStep(trace, current, run);
      const at = to === null ? Math.min(current, run.steps.length - 1) : to;
      location.hash = `#step=${at + 1}&arch=${name}` +
        (to === null ? `&unmatched=${shownArchitecture}.${current + 1}` : "");
    });
    group.append(button);
  }
  document.querySelector("nav").append(group);
  const unmatched = /&unmatched=([\w-]+)\.(\d+)/.exec(location.hash);
  if (unmatched) {
    document.querySelector("header").append(el("p", {id: "unmatched"},
      `The run on ${shownArchitecture} has no step at the line and frames of step ` +
      `${unmatched[2]} on ${unmatched[1]}: the runs differ there. This is its step ` +
      `${/^#step=(\d+)/.exec(location.hash)[1]}.`));
  }
}

// Another run asked for in the address is another trace: the page is drawn anew for it, before
// page.js's own listener (added after this one) would draw the step of this one.
window.addEventListener("hashchange", (event) => {
  if (architectureInAddress() === shownArchitecture) return;
  event.stopImmediatePropagation();
  location.reload();
});
