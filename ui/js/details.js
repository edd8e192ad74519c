// The details pane: the focused line whole (up to the engine's 1 MiB), wrapped and
// selectable, a JSON line also as a tree of its members, and where the line lies in the
// file (for a merged log, where it lies in the file it came from). Everything from the file
// goes in as text.

import * as context from './context.js';
import * as lines from './list.js';
import { $, grouped, hide, invoke, show } from './util.js';

const MAX_TREE_NODES = 5000; // members drawn in the tree; the text above holds them all

const pane = $('details');
const whereText = $('details-where');
const text = $('details-text');
const tree = $('details-tree');
const contextButton = $('details-context');

let detailGen = 0;

export const isOpen = () => !pane.hidden;

export function toggle() {
  if (isOpen()) {
    hide(pane);
    return;
  }
  show(pane);
  refresh(lines.focusedIndex());
}

// The last part of a path, either separator.
const baseName = (path) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

function describe(detail) {
  const source = detail.source;
  let where = source
    ? `Line ${grouped(source.line + 1)} of ${baseName(source.path)} · byte ${grouped(source.offset)} · ${grouped(detail.length)} bytes`
    : `Line ${grouped(detail.line + 1)} of the file · byte ${grouped(detail.offset)} · ${grouped(detail.length)} bytes`;
  if (detail.time !== null) where += ` · ${detail.time} UTC`;
  if (source) where += ` · line ${grouped(detail.line + 1)} of the merged log`;
  if (detail.cut) where += ` · the first ${grouped(new TextEncoder().encode(detail.text).length)} bytes are shown`;
  return where;
}

// A JSON value as nested lists of "key: value" items, all as text.
function jsonTree(value) {
  let budget = MAX_TREE_NODES;
  const build = (v) => {
    const list = document.createElement('ul');
    const entries = Array.isArray(v) ? v.map((item, i) => [String(i), item]) : Object.entries(v);
    for (const [key, item] of entries) {
      if (budget <= 0) break;
      budget -= 1;
      const li = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'key';
      name.textContent = key;
      li.append(name, ': ');
      if (item !== null && typeof item === 'object') {
        li.append(Array.isArray(item) ? `[${item.length}]` : '{…}', build(item));
      } else {
        const leaf = document.createElement('span');
        leaf.className = 'value';
        leaf.textContent = JSON.stringify(item);
        li.append(leaf);
      }
      list.append(li);
    }
    return list;
  };
  return build(value);
}

async function refresh(index) {
  const gen = ++detailGen;
  contextButton.disabled = !context.canShow() || index < 0;
  if (!isOpen()) return;
  if (index < 0) {
    whereText.textContent = 'Click a line to see it whole here.';
    text.textContent = '';
    tree.replaceChildren();
    return;
  }
  let detail;
  try {
    detail = await invoke('line_detail', { index, scope: lines.currentScope() });
  } catch (error) {
    if (gen === detailGen) whereText.textContent = String(error);
    return;
  }
  if (gen !== detailGen) return;
  whereText.textContent = describe(detail);
  // A merged line's file, whole, on hover and for tests: the text above names it short.
  if (detail.source) {
    whereText.title = detail.source.path;
    whereText.dataset.sourceFile = String(detail.source.file);
    whereText.dataset.sourceLine = String(detail.source.line);
  } else {
    whereText.removeAttribute('title');
    delete whereText.dataset.sourceFile;
    delete whereText.dataset.sourceLine;
  }
  text.textContent = detail.text;
  tree.replaceChildren();
  const trimmed = detail.text.trimStart();
  if (!detail.cut && (trimmed.startsWith('{') || trimmed.startsWith('['))) {
    try {
      const value = JSON.parse(detail.text);
      if (value !== null && typeof value === 'object') tree.append(jsonTree(value));
    } catch (_) {
      // Not JSON after all: the text above is all there is.
    }
  }
}

lines.onFocus((index) => refresh(index));
contextButton.addEventListener('click', () => context.showInFile(lines.focusedIndex()));
$('details-close').addEventListener('click', () => hide(pane));
