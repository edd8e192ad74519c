// Times the detection does not read: for a file that opened without timestamps, the engine
// suggests a layout that reads its lines' times, shown beside the file information with an
// example; Use reads the file's times with it from then on (From/To, the timeline, go to a
// time), Undo goes back to what the detection found. Any layout can also be picked from a
// list that shows, for each, the first of this file's lines it reads, as the engine found
// it (time_formats). Another file opened starts afresh.

import { opened, onNewView, retimed } from './state.js';
import { $, errorBox, grouped, hide, invoke, show } from './util.js';

const box = $('time-suggestion');
const text = $('time-suggestion-text');
const useButton = $('time-use');
const undoButton = $('time-undo');
const picker = $('time-layouts');
const pickerButton = $('time-layouts-btn');
const list = $('time-layouts-list');

let asked = -1; // the opening the suggestion belongs to
let suggestion = null; // {name, label, example_line, example_utc}
let inUse = null; // the name of the layout the file's times are read with, or null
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
function showInUse() {
  text.textContent = `Times read as ${inUse} — `;
  box.dataset.state = 'used';
  hide(useButton);
  show(undoButton);
  show(box);
}

function render() {
  if (inUse !== null) showInUse();
  else if (suggestion !== null) offer();
  else {
    hide(box);
    delete box.dataset.state;
  }
}

async function setFormat(name) {
  if (busy) return;
  busy = true;
  const openings = opened.openings;
  try {
    const meta = await invoke('set_time_format', { name });
    if (openings !== opened.openings) return; // another file opened meanwhile
    inUse = name;
    retimed(meta);
    render();
  } catch (error) {
    errorBox(error);
  } finally {
    busy = false;
  }
}

// --- the list of every layout ------------------------------------------------------------

function closeList() {
  hide(list);
  pickerButton.setAttribute('aria-expanded', 'false');
  delete list.dataset.state;
}

// One entry: the layout's name and label, how many sample lines it reads, and the first of
// them as the engine shows it (text, never markup), with the time read from it.
function option(layout, sampled) {
  const item = document.createElement('button');
  item.type = 'button';
  item.className = 'layout-option';
  item.setAttribute('role', 'option');
  item.dataset.name = layout.name;
  item.dataset.reads = String(layout.reads);
  item.setAttribute('aria-selected', layout.name === inUse ? 'true' : 'false');
  const name = document.createElement('span');
  name.className = 'layout-name';
  name.textContent = layout.name;
  const label = document.createElement('span');
  label.className = 'layout-label';
  label.textContent = layout.label;
  const reads = document.createElement('span');
  reads.className = 'layout-reads';
  reads.textContent = `reads ${grouped(layout.reads)} of ${grouped(sampled)} lines`;
  const first = document.createElement('span');
  first.className = 'layout-first';
  first.textContent = layout.first_line === null
    ? 'reads none of the first lines'
    : `${layout.first_line}  →  ${layout.first_utc} UTC`;
  item.title = layout.first_line === null ? layout.label : `${layout.label}\n${layout.first_line}`;
  item.append(name, label, reads, first);
  item.addEventListener('click', async () => {
    closeList();
    await setFormat(layout.name);
  });
  return item;
}

async function openList() {
  const openings = opened.openings;
  let found;
  try {
    found = await invoke('time_formats', {});
  } catch (error) {
    errorBox(error);
    return;
  }
  if (openings !== opened.openings) return;
  list.replaceChildren(...found.layouts.map((layout) => option(layout, found.sampled)));
  show(list);
  pickerButton.setAttribute('aria-expanded', 'true');
  list.dataset.state = 'listed';
  const first = list.querySelector('.layout-option');
  if (first) first.focus();
}

pickerButton.addEventListener('click', () => {
  if (list.hidden) openList();
  else closeList();
});
list.addEventListener('keydown', (event) => {
  const items = [...list.querySelectorAll('.layout-option')];
  const at = items.indexOf(document.activeElement);
  if (event.key === 'Escape') {
    closeList();
    pickerButton.focus();
  } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    const step = event.key === 'ArrowDown' ? 1 : -1;
    items[Math.min(Math.max(at + step, 0), items.length - 1)]?.focus();
  } else {
    return;
  }
  event.preventDefault();
  event.stopPropagation();
});
document.addEventListener('mousedown', (event) => {
  if (!list.hidden && !picker.contains(event.target)) closeList();
});

// -----------------------------------------------------------------------------------------

onNewView(async () => {
  if (asked === opened.openings) return;
  asked = opened.openings;
  suggestion = null;
  inUse = null;
  closeList();
  render();
  show(picker);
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
  render();
});

useButton.addEventListener('click', () => setFormat(suggestion.name));
undoButton.addEventListener('click', () => setFormat(null));
