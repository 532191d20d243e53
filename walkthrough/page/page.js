// SPDX-License-Identifier: MIT
// The walkthrough page: moving between steps with the buttons, the keys and the address
// (#step=N, #step=N&predict, then &arch=ARCH where the page has several runs), and the page's
// start.

let current = 0;

const buttons = {
  first: () => 0, back: () => current - 1, forward: () => current + 1, last: () => steps.length - 1,
};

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
  // The question set aside and the count, before the boxes: the arrows are drawn on their places.
  if (predicting.asked && predicting.asked.index !== current + 1) {
    predicting.asked = null; // the learner went elsewhere
    document.getElementById("question").hidden = true;
  }
  drawPredict();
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

// The step, whether the learner is predicting, and the run shown where the page has several:
// #step=N, #step=N&predict, then &arch=ARCH.
function address() {
  return "#step=" + (current + 1) + (predicting.on ? "&predict" : "") + architectureSuffix();
}

function fromAddress() {
  const match = /^#step=(\d+)(&predict)?(&arch=[\w.&=-]+)?$/.exec(location.hash);
  return match ? Number(match[1]) - 1 : 0;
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
drawArchitectures();
show(fromAddress());
// For walkthrough/bench: when the first step was drawn, after the page's navigation began.
performance.mark("first-step-drawn");
