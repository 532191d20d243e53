// SPDX-License-Identifier: MIT
// The walkthrough page teaching: where each value came from (links to the step that set, made,
// freed or printed it, and back), and Predict, which asks what the next step will do.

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
    // Each box, and each object nested in one (a Word held in a Pair), by what points at it.
    const nested = (fields, address, prefix) => fields.filter((f) => f.kind === "nested" &&
      !f.unmade).flatMap((f) => [[address + " " + prefix + f.name, nodeNamed(f)],
      ...nested(f.fields, address, prefix + f.name + ".")]);
    const choices = [...before.objects.values()].filter((o) => !o.freed)
      .flatMap((o) => [[o.address, nodeNamed(o)],
        ...nested(o.fields, o.address, "")]).concat([["null", "null"]]);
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
  if (question.kind === "pointer") return given === String(targetOf(question.change.entry));
  if (question.kind === "printed") return given === step.stdout || given + "\n" === step.stdout;
  return Number(given) === step.frames[0].line;
}

// Why the step did what it did, in words.
function why(question) {
  const view = viewOf(question.index);
  const ran = lineThatRan(question.index);
  if (question.kind === "pointer") {
    const {entry, old} = question.change;
    const was = pointee(old, view.earlier);
    const through = was && was.fields.find((f) => f.kind === "pointer" &&
      targetOf(f) === targetOf(entry));
    const name = question.name.charAt(0).toUpperCase() + question.name.slice(1);
    return `${name} moves to ` + (through
      ? `the node after ${wordOf(was)}: it holds ${question.name}->${through.name}.`
      : `${pointed(entry, view.objects)}, as line ${ran.line} says: ${code(ran)}.`);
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
// Forward again, a question open, skips it; anywhere else sets it aside (show).
function go(index) {
  if (predicting.asked && index === current + 1) {
    answer(null);
    return;
  }
  const question = predicting.on && !predicting.asked && index === current + 1
    ? questionOf(index) : null;
  if (question) ask(question);
  else show(index);
}
