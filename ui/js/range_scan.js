// Ranges on a file whose times go backwards (logs of several nodes one after another): the
// search for a range's first and last line holds only some of the lines stamped in it, so
// beside the note that says so the user is offered to take every line whose own time is in
// the range, read line by line by the engine (apply_view's range_scan). A drag on the
// timeline of such a file always takes its lines that way. The choice lasts until another
// file is opened.

import { opened, onNewView } from './state.js';
import { $, hide, pressed, setPressed, show } from './util.js';

const offer = $('range-scan');
const button = $('range-scan-btn');
const state = $('range-scan-state');

let openings = -1;
let unsorted = false;

// Whether the next view's range is to be taken line by line.
export const scanning = () => unsorted && pressed(button);

// The timeline found the file's times going backwards somewhere (or not).
export function setUnsorted(yes) {
  unsorted = yes;
  if (yes) show(offer);
  else hide(offer);
}

// A drag on the timeline of a file out of time order: its range is taken line by line.
export function takeByScan() {
  if (unsorted) setPressed(button, true);
}

// What the engine did with the view just applied.
export function applied(scanned) {
  offer.dataset.state = scanned ? 'scanned' : 'searched';
  state.textContent = scanned ? 'every line in the range, by its own time' : '';
}

button.addEventListener('click', () => {
  setPressed(button, !pressed(button));
  const ranged = $('range-from').value !== '' || $('range-to').value !== '';
  if (ranged) $('apply-btn').click();
});

onNewView(() => {
  if (openings === opened.openings) return;
  openings = opened.openings;
  setPressed(button, false);
  delete offer.dataset.state;
  state.textContent = '';
  setUnsorted(false);
});
