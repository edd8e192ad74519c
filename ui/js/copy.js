// Copying the selected lines whole: the engine gives their text (not cut at 2,000 bytes,
// up to its limit, which its refusal states), and the shell puts it on the clipboard.

import * as lines from './list.js';
import { errorBox, grouped, invoke, status } from './util.js';

export async function copySelection() {
  const selected = lines.selection();
  if (selected === null) return false;
  try {
    const text = await invoke('copy_lines', { ...selected, scope: lines.currentScope() });
    await window.quorvel.clipboard.write(text);
    status(`Copied ${grouped(selected.count)} line(s)`);
  } catch (error) {
    errorBox(error);
  }
  return true;
}

export function selectAll() {
  if (lines.length() > 0) lines.selectLines(0, lines.length() - 1);
}
