// A file that changes under the program: the engine watches the open file and says when it
// grew (with the count of whole lines appended), was truncated, replaced or deleted. Grown
// lines are taken in on request, or as they come while Follow is on (the list then stays at
// its end while it is at its end); otherwise a notice offers to open the file again.

import * as context from './context.js';
import * as controls from './controls.js';
import * as lines from './list.js';
import { opened, grown, onNewView } from './state.js';
import { $, grouped, hide, invoke, pressed, setPressed, show, status } from './util.js';

const bar = $('change-bar');
const text = $('change-text');
const takeButton = $('change-take');
const followButton = $('follow-btn');
const reloadButton = $('change-reload');

let about = -1; // the opening of the file the notice speaks of
let taking = false; // a refresh is under way
let again = false; // lines came while it ran: take them in too

const newLines = (n) => (n === 1 ? '1 new line' : `${grouped(n)} new lines`);

function notice(message, kind) {
  about = opened.openings;
  text.textContent = message;
  bar.dataset.kind = kind;
  show(bar);
  if (kind === 'grown') {
    show(takeButton);
    show(followButton);
    hide(reloadButton);
  } else {
    hide(takeButton);
    hide(followButton);
    show(reloadButton);
  }
}

export async function takeIn() {
  if (taking) {
    again = true;
    return;
  }
  taking = true;
  try {
    do {
      again = false;
      const result = await invoke('refresh');
      const { appended_lines: appended, view_lines: viewLines, ...meta } = result;
      grown(meta, viewLines);
      const length = context.isShowing() ? meta.total_lines : viewLines;
      lines.grow(length, pressed(followButton));
      const shown = opened.filtered
        ? `${grouped(viewLines)} matching line(s)`
        : `${grouped(meta.total_lines)} lines`;
      if (appended > 0) status(`${shown} · took in ${grouped(appended)} new line(s)`);
    } while (again);
    if (pressed(followButton)) notice('following the file: new lines are taken in as they come', 'grown');
    else clear();
  } catch (error) {
    notice(String(error), 'gone');
  } finally {
    taking = false;
  }
}

window.quorvel.listen('file-changed', ({ payload }) => {
  if (opened.meta === null || payload === null || typeof payload !== 'object') return;
  if (payload.state === 'grown') {
    if (!(payload.new_lines > 0)) return;
    if (pressed(followButton)) takeIn();
    else notice(newLines(payload.new_lines), 'grown');
    return;
  }
  const said = {
    truncated: 'The log was truncated: the list shows what it held before.',
    replaced: 'The log was replaced by another file: the list shows the old one.',
    deleted: 'The log was deleted: the list shows what it held.',
  };
  notice(said[payload.state] || `The log changed (${payload.state}).`, 'gone');
});

function clear() {
  hide(bar);
  delete bar.dataset.kind;
}

// A notice speaks of the file it came with; another file opened starts without one, and
// Follow stays as the user set it.
onNewView(() => {
  if (about === opened.openings) return;
  if (pressed(followButton)) notice('following the file: new lines are taken in as they come', 'grown');
  else clear();
});

takeButton.addEventListener('click', takeIn);
followButton.addEventListener('click', () => {
  const on = !pressed(followButton);
  setPressed(followButton, on);
  if (on) takeIn();
});
reloadButton.addEventListener('click', () => {
  clear();
  controls.reload();
});
