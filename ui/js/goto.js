// Go to a line or a time: a field over the list that takes a line number of the list shown
// or, in a file with timestamps, a time in the From/To forms. A time goes to the first line
// stamped at or after it, found by the engine as a From bound is.

import * as lines from './list.js';
import { $, hide, invoke, show, status } from './util.js';

const bar = $('goto-bar');
const input = $('goto-input');
const note = $('goto-note');

export const isOpen = () => !bar.hidden;

export function open() {
  if (!lines.isActive()) return;
  show(bar);
  note.textContent = '';
  input.focus();
  input.select();
}

export function close() {
  if (!isOpen()) return;
  hide(bar);
  if (bar.contains(document.activeElement)) document.activeElement.blur();
}

// The list index that `text` names, or a text saying why there is none.
async function target(text) {
  if (/^[0-9][0-9,.\s]*$/.test(text)) {
    const n = Number(text.replace(/[,.\s]/g, ''));
    if (n < 1 || n > lines.length()) return { error: `there is no line ${text} here` };
    return { index: n - 1 };
  }
  return indexAtTime(text);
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
input.addEventListener('input', () => { note.textContent = ''; });
$('goto-close').addEventListener('click', close);
