// The focused line's number in the file, in the status bar: in a filtered view the rows'
// places are not their lines, and a line number is what a bug report or a colleague needs.

import * as lines from './list.js';
import { $, grouped, invoke } from './util.js';

const shown = $('focus-line');

let asked = 0; // raised with every focus: a late answer for an earlier one is dropped
let told = null; // the focus and scope the text tells of

function tell(line) {
  shown.textContent = `file line ${grouped(line)}`;
  shown.hidden = false;
}

// The number comes from the rows' pages when they hold it, else from the engine (only a
// filtered view's rows need it: another list's places are its lines).
async function update(index) {
  const key = `${lines.currentScope()}:${index}`;
  if (index < 0) {
    asked += 1;
    told = null;
    shown.hidden = true;
    return;
  }
  if (key === told) return;
  const known = lines.fileLineOf(index);
  if (known !== null) {
    asked += 1;
    told = key;
    tell(known);
    return;
  }
  const ask = ++asked;
  let place;
  try {
    place = await invoke('locate', { index });
  } catch (_) {
    return; // the list changed under the question; the next focus asks again
  }
  if (ask !== asked) return;
  told = key;
  tell(place.line + 1);
}

lines.onFocus((index) => {
  told = null;
  update(index);
});
