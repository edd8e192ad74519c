// Times the detection does not read: for a file that opened without timestamps, the engine
// suggests a layout that reads its lines' times, shown beside the file information with an
// example; Use reads the file's times with it from then on (From/To, the timeline, go to a
// time), Undo goes back to what the detection found. Another file opened starts afresh.

import { opened, onNewView, retimed } from './state.js';
import { $, errorBox, hide, invoke, show } from './util.js';

const box = $('time-suggestion');
const text = $('time-suggestion-text');
const useButton = $('time-use');
const undoButton = $('time-undo');

let asked = -1; // the opening the suggestion belongs to
let suggestion = null; // {name, label, example_line, example_utc}
let busy = false;

function offer() {
  text.textContent = `Times look like ${suggestion.name} (${suggestion.example_utc} UTC) — `;
  box.title = `${suggestion.label}\n${suggestion.example_line}`;
  box.dataset.state = 'suggested';
  show(useButton);
  hide(undoButton);
  show(box);
}

// The file information already names the layout in full: the short name does here.
function inUse() {
  text.textContent = `Times read as ${suggestion.name} — `;
  box.dataset.state = 'used';
  hide(useButton);
  show(undoButton);
}

async function setFormat(name) {
  if (busy) return;
  busy = true;
  const openings = opened.openings;
  try {
    const meta = await invoke('set_time_format', { name });
    if (openings !== opened.openings) return; // another file opened meanwhile
    retimed(meta);
    if (name === null) offer();
    else inUse();
  } catch (error) {
    errorBox(error);
  } finally {
    busy = false;
  }
}

onNewView(async () => {
  if (asked === opened.openings) return;
  asked = opened.openings;
  suggestion = null;
  hide(box);
  delete box.dataset.state;
  if (opened.meta.has_timestamps) return;
  const openings = opened.openings;
  let found;
  try {
    found = await invoke('suggest_time_format');
  } catch {
    return; // no suggestion: the file is shown as it opened
  }
  if (found === null || openings !== opened.openings) return;
  suggestion = found;
  offer();
});

useButton.addEventListener('click', () => setFormat(suggestion.name));
undoButton.addEventListener('click', () => setFormat(null));
