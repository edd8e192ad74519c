// A line of a filtered view shown in its place in the whole file: the list switches to the
// file, centred on that line, with a bar saying so; going back returns to the view at the
// row the user came from. The engine's stored view is never touched, so going back costs
// no filtering.

import * as lines from './list.js';
import { fileTags } from './rows.js';
import { opened, onNewView } from './state.js';
import { $, grouped, hide, invoke, show, status } from './util.js';

const bar = $('context-bar');
const where = $('context-where');

let cameFrom = null; // {index}: the view row shown in the file, while the file is shown

export const isShowing = () => cameFrom !== null;

// Offered for a row of a filtered view.
export const canShow = () => cameFrom === null && opened.filtered && lines.currentScope() === 'view';

export async function showInFile(index) {
  if (!canShow() || index < 0) return;
  let place;
  try {
    place = await invoke('locate', { index });
  } catch (error) {
    status(String(error));
    return;
  }
  // A merged log's line: the file it came from, named in the bar.
  let source = null;
  if (fileTags().length > 0) {
    try {
      source = (await invoke('line_detail', { index, scope: 'view' })).source || null;
    } catch (_) {
      source = null; // the bar then says where it lies in the merged log only
    }
  }
  if (!canShow()) return; // the view changed meanwhile
  showFileLine(place.line, index, source);
}

// Shows file line `line` (from 0) in its place; going back returns to view row `index`.
// `source`: for a merged log's line, the file it came from and its line there, when known.
export function showFileLine(line, index, source = null) {
  if (!canShow()) return;
  cameFrom = { index };
  where.textContent = source
    ? `Line ${grouped(line + 1)} of the merged log, shown in its place · line ${grouped(source.line + 1)} of ${source.path}`
    : `Line ${grouped(line + 1)} of the whole file, shown in its place`;
  show(bar);
  lines.show('file', opened.meta.total_lines, line, true);
}

export function back() {
  if (cameFrom === null) return;
  const { index } = cameFrom;
  cameFrom = null;
  hide(bar);
  lines.show('view', opened.viewLines, index, true);
}

// A new view replaces whatever was shown.
onNewView(() => {
  cameFrom = null;
  hide(bar);
});

$('context-back').addEventListener('click', back);
