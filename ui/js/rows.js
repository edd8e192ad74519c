// One row of the list: its number, then the line's display text with the engine's
// highlights as elements around Text nodes (never markup built from strings), and its
// level, focus and selection as data-* attributes. Its textContent stays the number plus
// the line's text; a filtered row's file line number is drawn from an attribute.

import { grouped } from './util.js';

const LOADING = '…';
const COLOURS = 8; // colours the files of a merged log take in turn

// A merged log's files as its rows tag them: {tag, name, path, colour}.
let files = [];

// Tags of one or two letters: A to Z, then AA, AB…
function tagOf(index) {
  const letter = (i) => String.fromCharCode(65 + i);
  return index < 26 ? letter(index) : letter(Math.floor(index / 26) - 1) + letter(index % 26);
}

// `list`: file_source's files of a merged log, or [] for one file.
export function setFiles(list) {
  files = list.map((file, index) => ({
    tag: tagOf(index),
    name: file.path.slice(Math.max(file.path.lastIndexOf('/'), file.path.lastIndexOf('\\')) + 1),
    path: file.path,
    colour: index % COLOURS,
  }));
}

export const fileTags = () => files;

// Splits `text` at the marks [[from, to, kind], ...] (UTF-16 positions, sorted by start,
// kinds "rule" and "find" possibly overlapping; "find" shows over "rule").
function markedPieces(text, marks) {
  const edges = new Set([0, text.length]);
  for (const [from, to] of marks) {
    edges.add(Math.min(Math.max(from, 0), text.length));
    edges.add(Math.min(Math.max(to, 0), text.length));
  }
  const points = Array.from(edges).sort((a, b) => a - b);
  const pieces = [];
  for (let k = 0; k + 1 < points.length; k += 1) {
    const from = points[k];
    const to = points[k + 1];
    let kind = null;
    for (const [start, end, which] of marks) {
      if (start <= from && end >= to && (kind === null || which === 'find')) kind = which;
    }
    const last = pieces[pieces.length - 1];
    if (last !== undefined && last.kind === kind) last.to = to;
    else pieces.push({ from, to, kind });
  }
  return pieces;
}

function setFlag(row, name, on) {
  if (on) row.dataset[name] = 'true';
  else delete row.dataset[name];
}

// Draws `row` for `state` = {index, text (null while loading), marks ({level, marks} or
// null), fileLine (the line's number in the file, from 1, for a row of a filtered view, or
// null), focused, selected}.
export function drawRow(row, state, numberText) {
  const number = document.createElement('span');
  number.className = 'ln';
  number.textContent = numberText;
  // Drawn before the place from the attribute, so the row's text stays its place and line.
  if (state.fileLine !== null && state.fileLine !== undefined) {
    number.dataset.fileLine = grouped(state.fileLine);
  }
  const parts = [number];
  if (state.text === null) {
    parts.push(LOADING);
  } else if (state.marks === null || state.marks === undefined || state.marks.marks.length === 0) {
    parts.push(state.text);
  } else {
    for (const piece of markedPieces(state.text, state.marks.marks)) {
      const slice = state.text.slice(piece.from, piece.to);
      if (piece.kind === null) {
        parts.push(slice);
      } else {
        const mark = document.createElement('mark');
        mark.dataset.hl = piece.kind;
        mark.append(slice);
        parts.push(mark);
      }
    }
  }
  row.replaceChildren(...parts);
  const level = state.marks ? state.marks.level : null;
  if (level) row.dataset.level = level;
  else delete row.dataset.level;
  setFlag(row, 'focus', state.focused);
  setFlag(row, 'selected', state.selected);
  // The file a merged log's line came from: drawn from the attribute, so the row's text
  // stays the line's own.
  const file = state.marks ? files[state.marks.file] : undefined;
  if (file !== undefined) {
    row.dataset.file = file.tag;
    row.dataset.fileColour = String(file.colour);
    row.title = file.path;
  } else if (row.dataset.file !== undefined) {
    delete row.dataset.file;
    delete row.dataset.fileColour;
    row.removeAttribute('title');
  }
}
