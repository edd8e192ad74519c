// Find without filtering: a field over the list that moves the focus to the next or
// previous line of the list that matches, wrapping at its ends with a note. Every match is
// found by the engine (find_line), and the status says where the match stands among all of
// them once the engine has counted them in the background.

import * as lines from './list.js';
import { onNewView } from './state.js';
import { $, grouped, hide, invoke, oneAfterAnother, pressed, setPressed, show, status } from './util.js';

const bar = $('find-bar');
const input = $('find-input');
const caseToggle = $('find-case');
const regexToggle = $('find-regex');
const note = $('find-note');

let searchGen = 0; // raised by every search and close: older replies are dropped
let resets = 0; // raised by every close and new view: searches queued before are dropped
let statusBefore = null; // the status line's text before find wrote to it
let counted = null; // {key, total}: the matches of the pattern last counted
let rank = null; // the place among them of the match found last, from 1, when known
let lastFound = -1; // the index of the match found last

export const isOpen = () => !bar.hidden;

export function open() {
  if (!lines.isActive()) return;
  show(bar);
  input.focus();
  input.select();
}

export function close() {
  if (!isOpen()) return;
  searchGen += 1;
  resets += 1;
  hide(bar);
  setNote('');
  lines.setFindHighlight(null);
  if (statusBefore !== null) status(statusBefore);
  statusBefore = null;
  if (document.activeElement === input || bar.contains(document.activeElement)) {
    document.activeElement.blur();
  }
}

function setNote(text, bad = false) {
  note.textContent = text;
  if (bad) note.dataset.bad = 'true';
  else delete note.dataset.bad;
}

function spec() {
  return { pattern: input.value, regex: pressed(regexToggle), ignore_case: pressed(caseToggle) };
}

// Goes to the next (or, `backward`, the previous) matching line from the focused one, or
// from the first line shown when none is focused. Quick presses queue up, each going on
// from the match the one before found.
async function searchOnce(backward, reset) {
  if (!lines.isActive() || reset !== resets) return;
  if (!isOpen()) open();
  const find = spec();
  if (find.pattern === '') return;
  const total = lines.length();
  if (total === 0) {
    setNote('no lines to search');
    return;
  }
  const gen = ++searchGen;
  const scope = lines.currentScope();
  const focused = lines.focusedIndex();
  let from = focused >= 0 ? focused + (backward ? -1 : 1) : lines.firstVisible();
  let wrapped = false;
  if (from < 0 || from >= total) {
    from = backward ? total - 1 : 0;
    wrapped = true;
  }
  const ask = (start) => invoke('find_line', { ...find, from: start, backward, scope });
  let found;
  try {
    found = await ask(from);
    if (found === null && !wrapped && gen === searchGen) {
      wrapped = true;
      found = await ask(backward ? total - 1 : 0);
    }
  } catch (error) {
    if (gen === searchGen) setNote(String(error), true); // an invalid pattern: the engine's text
    return;
  }
  if (gen !== searchGen) return;
  if (found === null) {
    setNote('no matching line');
    lines.setFindHighlight(find);
    return;
  }
  setNote(wrapped ? (backward ? 'wrapped to the end' : 'wrapped to the start') : '');
  lines.setFindHighlight(find);
  lines.goTo(found);
  placeMatch(find, scope, found, backward, wrapped, focused);
}

// "match 3 of 1,204": the count runs in the background and never delays the jump; the
// place follows from the previous one while the pattern stays the same.
async function placeMatch(find, scope, found, backward, wrapped, from) {
  const key = JSON.stringify([find, scope, lines.length()]);
  const gen = searchGen;
  const chained = counted !== null && counted.key === key && rank !== null && from === lastFound;
  lastFound = found;
  if (chained) {
    if (wrapped) rank = backward ? counted.total : 1;
    else rank += backward ? -1 : 1;
    showPlace();
    return;
  }
  rank = null;
  counted = null;
  say('counting matches…');
  try {
    const [total, before] = await Promise.all([
      invoke('count_lines', { ...find, scope, start: 0, end: lines.length() }),
      invoke('count_lines', { ...find, scope, start: 0, end: found }),
    ]);
    if (gen !== searchGen) return;
    counted = { key, total };
    rank = before + 1;
    showPlace();
  } catch (_) {
    if (gen === searchGen) say('');
  }
}

// The status line while the field is open; what it said before comes back when it closes.
function say(text) {
  if (statusBefore === null) statusBefore = $('status-left').textContent;
  status(text);
}

function showPlace() {
  if (counted !== null && rank !== null) say(`match ${grouped(rank)} of ${grouped(counted.total)}`);
}

// A new view: counts and places of the old one no longer hold, and the status is its own.
const queued = oneAfterAnother(searchOnce);
export const search = (backward) => queued(backward, resets);

onNewView(() => {
  searchGen += 1;
  resets += 1;
  counted = null;
  rank = null;
  lastFound = -1;
  statusBefore = null;
});

// --- wiring ------------------------------------------------------------------------------
input.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !event.isComposing) {
    event.preventDefault();
    search(event.shiftKey);
  }
});
input.addEventListener('input', () => {
  setNote('');
  counted = null;
});
for (const toggle of [caseToggle, regexToggle]) {
  toggle.addEventListener('click', () => {
    setPressed(toggle, !pressed(toggle));
    counted = null;
    input.focus();
  });
}
$('find-next').addEventListener('click', () => search(false));
$('find-prev').addEventListener('click', () => search(true));
$('find-close').addEventListener('click', close);
