// Long work you can watch and stop: the engine reports `progress` events while an open, a
// filter or an export runs longer than a fifth of a second; the status bar shows a bar and
// a Stop button (Escape stops too). A stopped command fails with "stopped" and leaves the
// engine as it was before it started.

import { $, hide, invoke, show } from './util.js';

const box = $('progress');
const bar = $('progress-bar');
const label = $('progress-text');

const WORDS = { open_file: 'Opening', apply_view: 'Filtering', export_view: 'Exporting' };
export const STOPPED = 'stopped';

let running = null; // the command whose progress is shown, while one runs

export const isShown = () => !box.hidden;

// `op` has been called: its progress, when it comes, is shown until end(op).
export function begin(op) {
  running = op;
}

export function end(op) {
  if (running !== op) return;
  running = null;
  hide(box);
}

export function stop() {
  invoke('stop').catch(() => {});
}

window.quorvel.listen('progress', ({ payload }) => {
  if (payload === null || typeof payload !== 'object' || payload.op !== running) return;
  const fraction = payload.total > 0 ? Math.min(1, payload.done / payload.total) : 0;
  bar.value = fraction;
  label.textContent = `${WORDS[payload.op] || payload.op} ${Math.floor(fraction * 100)}%`;
  show(box);
});

$('stop-btn').addEventListener('click', stop);
