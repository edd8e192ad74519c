// The keys of the list and the tools around it, in one place. Keys that type text stay
// with the text field that has the focus.
//   Ctrl+F, /          find                 F3, Shift+F3 (Enter, Shift+Enter in the field)
//   Ctrl+G             go to a line or time F8, Shift+F8  next, previous error line
//                                           F7, Shift+F7  next, previous warning line
//   Ctrl+D             details pane         Ctrl+Enter, double-click  show in the file
//   Ctrl+A, Ctrl+C     select, copy lines   Escape       stop, close, go back, clear
// (PageUp/PageDown, the arrows, Home and End scroll the list: list.js.)

import * as context from './context.js';
import { copySelection, selectAll } from './copy.js';
import * as details from './details.js';
import * as find from './find.js';
import * as goTo from './goto.js';
import * as lines from './list.js';
import * as progress from './progress.js';
import { onNewView } from './state.js';
import { $, oneAfterAnother, status } from './util.js';

const typing = (element) => element !== null && (element.tagName === 'INPUT' ||
  element.tagName === 'TEXTAREA' || element.tagName === 'SELECT' || element.isContentEditable);

// The next line of error level (F8), or of warning level alone (F7), after, or before, the
// focused line, wrapping. Presses queue up; those left from before a new view are dropped.
let views = 0;
onNewView(() => { views += 1; });

async function nextLevelOnce(level, backward, view) {
  if (view !== views) return;
  const total = lines.length();
  if (!lines.isActive() || total === 0) return;
  const focused = lines.focusedIndex();
  let from = focused >= 0 ? focused + (backward ? -1 : 1) : lines.firstVisible();
  if (from < 0 || from >= total) from = backward ? total - 1 : 0;
  const scope = lines.currentScope();
  const exact = level === 'warning';
  const ask = (start) => window.quorvel.invoke('find_level', { level, from: start, backward, scope, exact });
  let found = await ask(from);
  if (found === null && view === views) found = await ask(backward ? total - 1 : 0);
  if (view !== views) return;
  if (found === null) status(`no ${level} lines`);
  else lines.goTo(found);
}
const stepToLevel = oneAfterAnother(nextLevelOnce);
const nextLevel = (level, backward) => stepToLevel(level, backward, views);

function escape() {
  if (progress.isShown()) progress.stop();
  else if (goTo.isOpen()) goTo.close();
  else if (find.isOpen()) find.close();
  else if (context.isShowing()) context.back();
  else lines.clearSelection();
}

document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && progress.isShown()) {
    progress.stop(); // also while the first file opens
    event.preventDefault();
    return;
  }
  if (!lines.isActive() || event.isComposing) return;
  const inField = typing(document.activeElement);
  const ctrl = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  let handled = true;
  if (ctrl && key === 'f') find.open();
  else if (!ctrl && !inField && key === '/') find.open();
  else if (key === 'F3') find.search(event.shiftKey);
  else if (ctrl && key === 'g') goTo.open();
  else if (ctrl && key === 'd') details.toggle();
  else if (key === 'F8') nextLevel('error', event.shiftKey);
  else if (key === 'F7') nextLevel('warning', event.shiftKey);
  else if (ctrl && key === 'Enter') context.showInFile(lines.focusedIndex());
  else if (ctrl && key === 'a' && !inField) selectAll();
  else if (ctrl && key === 'c' && !inField && lines.selection() !== null) copySelection();
  else if (key === 'Escape') escape();
  else handled = false;
  if (handled) event.preventDefault();
});

$('rows').addEventListener('dblclick', (event) => {
  const row = event.target instanceof Element ? event.target.closest('.lrow') : null;
  if (row !== null) context.showInFile(Number(row.dataset.index));
});

$('tool-find').addEventListener('click', () => find.open());
$('tool-goto').addEventListener('click', () => goTo.open());
$('tool-details').addEventListener('click', () => details.toggle());
