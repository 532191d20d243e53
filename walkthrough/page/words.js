// SPDX-License-Identifier: MIT
// The walkthrough page: what a step did, in words.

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
    : "the " + object.type + " at " + (object.address || object.at);
}

// What a step printed or read, in words: a long text cut, with its length.
function printed(text) {
  return quotedShort(text, PRINTED_SAID) + (text.length > PRINTED_SAID
    ? ` (${grouped(text.length)} characters in all)` : "");
}

// An object as the words name it: the node holding its word, or, holding none (a Pair of
// nodes), by its type and address.
function nodeNamed(object) {
  if (!object.fields.some((f) => f.kind === "string")) {
    return (object.freed ? "the freed " : "the ") + wordOf(object).replace(/^the /, "");
  }
  return (object.freed ? "the freed node that held " : "the node holding ") + wordOf(object);
}

// What a pointer points at, in words: the node, by its word.
function pointed(entry, objects) {
  if (entry.to === null) return "null";
  const object = pointee(entry, objects);
  return object ? nodeNamed(object) : entry.to;
}

// A value as the words say it: a pointer as the node it points at.
function valueSaid(entry, objects) {
  if (entry.kind === "pointer") return pointed(entry, objects);
  if (entry.kind === "nested") return `a ${entry.type} holding ${wordOf(entry)}`;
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
      const object = objects.get(boxOf(variable));
      if (object && object.freed) {
        words.push(`${variable.name} points at ${pointed(variable, objects)}: it is left ` +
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
      if (object.unmade) {
        return `The ${object.type} at ${object.address}, [${object.index}] of its array, is not ` +
          "made yet.";
      }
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
        ? "now points at " + pointed(entry, objects) : "is now " + valueSaid(entry, objects)) +
        ".";
    default: // a variable
      if (entry.kind === "pointer" && old.to === entry.to && old.set !== false) return null;
      if (entry.kind === "pointer") {
        return `${entry.name} ${old.set === false ? "is set to" : "moves to"} ` +
          pointed(entry, objects) + ".";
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
  // The bytes each object that was there before has had changed, by member.
  const bytes = [...view.objects.values()].filter((object) => !object.freed &&
    view.earlier.has(object.address)).flatMap((object) =>
    bytesChanged(object, view.earlier.get(object.address)));
  return [opening, ...ranSaid(view), ...changes, ...bytes, ...streamsSaid(view),
    ...arrowsSaid(view), ...view.problems, next].join(" ");
}
