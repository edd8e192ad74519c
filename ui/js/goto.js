// Go to a line or a time: a field over the list that takes a line number of the list shown
// or, in a file with timestamps, a time in the From/To forms. A time goes to the first line
// stamped at or after it, found by the engine as a From bound is. In a filtered view a
// number is a line of the file, as a stack trace or a colleague names it: its row when the
// view holds it, else the first row after it, with a note saying so and an offer to show
// the line in the file.

import * as context from './context.js';
import * as lines from './list.js';
import { opened } from './state.js';
import { $, grouped, hide, invoke, show, status } from './util.js';

const bar = $('goto-bar');
const input = $('goto-input');
const note = $('goto-note');
const linesLabel = $('goto-lines');
const offer = $('goto-offer');

let offered = null; // {line (from 0), index}: the file line Show in file shows, while offered

function setOffer(line, index) {
  offered = line === undefined ? null : { line, index };
  offer.hidden = offered === null;
}

export const isOpen = () => !bar.hidden;

export function open() {
  if (!lines.isActive()) return;
  show(bar);
  note.textContent = '';
  setOffer();
  linesLabel.hidden = !lines.isNumbered();
  input.focus();
  input.select();
}

export function close() {
  if (!isOpen()) return;
  hide(bar);
  if (bar.contains(document.activeElement)) document.activeElement.blur();
}

// The list index that `text` names, or a text saying why there is none; with a note and
// the file line (from 0) to offer when it is not the line asked for.
async function target(text) {
  if (/^[0-9][0-9,.\s]*$/.test(text)) {
    const n = Number(text.replace(/[,.\s]/g, ''));
    if (lines.isNumbered()) return indexOfFileLine(n, text);
    if (n < 1 || n > lines.length()) return { error: `there is no line ${text} here` };
    return { index: n - 1 };
  }
  return indexAtTime(text);
}

// The row of file line `n` (from 1) in the filtered view, or the first row after it.
async function indexOfFileLine(n, text) {
  if (n < 1 || n > opened.meta.total_lines) return { error: `the file has no line ${text}` };
  const index = await invoke('view_index_at', { line: n - 1 });
  if (index >= lines.length()) {
    return {
      error: `this view holds no line at or after line ${grouped(n)} of the file`,
      fileLine: n - 1,
      from: lines.length() - 1,
    };
  }
  const place = await invoke('locate', { index });
  if (place.line === n - 1) return { index };
  return {
    index,
    fileLine: n - 1,
    note: `line ${grouped(n)} of the file is not in this view: this is the next one, line ${grouped(place.line + 1)}`,
  };
}

// The index of the first line of the list stamped at or after `text`.
async function indexAtTime(text) {
  const line = await invoke('line_at_time', { time: text });
  if (line === null) return { error: 'no line is stamped at or after that time' };
  if (lines.currentScope() === 'file') return { index: line };
  const index = await invoke('view_index_at', { line });
  if (index >= lines.length()) return { error: 'no line of this view is at or after that time' };
  return { index };
}

async function go() {
  const text = input.value.trim();
  if (text === '' || lines.length() === 0) return;
  let found;
  try {
    found = await target(text);
  } catch (error) {
    found = { error: String(error) }; // the engine's own text, e.g. a time it cannot read
  }
  if (found.error !== undefined) {
    note.textContent = found.error;
    setOffer(found.fileLine, found.from);
    return;
  }
  if (found.note !== undefined) {
    // The bar stays, saying which line this is, until the user goes on.
    lines.goTo(found.index);
    note.textContent = found.note;
    setOffer(found.fileLine, found.index);
    return;
  }
  close();
  lines.goTo(found.index);
}

// Goes to the first line of the list stamped at or after `time` (a From/To text); when
// there is none, the status line says why.
export async function goToTime(time) {
  let found;
  try {
    found = await indexAtTime(time);
  } catch (error) {
    found = { error: String(error) };
  }
  if (found.error !== undefined) status(found.error);
  else lines.goTo(found.index);
}

input.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !event.isComposing) {
    event.preventDefault();
    go();
  }
});
input.addEventListener('input', () => {
  note.textContent = '';
  setOffer();
});
$('goto-show-in-file').addEventListener('click', () => {
  if (offered === null) return;
  const { line, index } = offered;
  close();
  context.showFileLine(line, Math.max(index, 0));
});
$('goto-close').addEventListener('click', close);
