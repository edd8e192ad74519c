// The virtualized line list: only the visible rows plus two exist, drawn from a cache of
// 512-line pages fetched from the engine. The scroll bar's range is a spacer capped at
// MAX_SPACER pixels, mapped linearly onto the list's fractional position.
//
// The list shows one of two scopes: "view" (the engine's current view) or "file" (the whole
// file, for a line shown in its place). It keeps a focused line and a selection of lines in
// its own model, by index, so both survive scrolling; rows are kept while their line stays
// visible, so a text selection inside them stays on its lines. Highlights and levels come
// from the engine (line_marks), never from a matcher of the page's own. In a filtered view
// each row also carries its line number in the file (line_numbers), drawn before its place.

import { opened } from './state.js';
import { $, grouped, invoke, status } from './util.js';
import { drawRow } from './rows.js';

const ROW = 22; // pixels per row, the same as --row-h
const PAGE = 512; // lines per fetch and per cache entry
const MAX_SPACER = 6000000; // pixels: keeps the scroll area well inside the view's limits
const CACHE_PAGES = 24; // cached pages above which one is dropped
const SCROLL_KEYS = new Set(['PageDown', 'PageUp', 'ArrowDown', 'ArrowUp', 'Home', 'End']);
const FETCH = { view: 'fetch_lines', file: 'fetch_file_lines' };

const list = $('list');
const rows = $('rows');
const spacer = $('spacer');

let active = false; // a file is open
let scope = 'view';
let viewLines = 0;
let numbered = false; // a filtered view: rows carry their file line numbers
let pos = 0; // first visible line of the list; the fraction is scrolled out at the top
let pageCache = new Map(); // page index -> {lines, marks, numbers}, in insertion order
let pendingPages = new Set();
let fetchGen = 0; // raised with every new list: replies of an older one are dropped
let syncingScroll = false;
let syncedTop = 0; // the scroll offset the list itself last set

let focused = -1; // index of the focused line, -1: none
let anchor = -1; // the selection of lines runs from anchor to head, both included
let head = -1;

// The list gained lines at its end (the file grew and the engine took them in): the pages
// that may have gained lines are asked again, the position stays, or follows the end when
// `follow` is set and the list was at its end. True when it was at its end.
export function grow(lines, follow) {
  const atEnd = pos >= greatestPos() - 0.5;
  const lastPage = Math.floor(Math.max(viewLines - 1, 0) / PAGE);
  viewLines = lines;
  for (const page of Array.from(pageCache.keys())) {
    if (page >= lastPage) pageCache.delete(page);
  }
  spacer.style.height = `${spacerHeight()}px`;
  if (follow && atEnd) pos = greatestPos();
  syncScrollbar();
  render();
  return atEnd;
}

// What the rows mark: the include rules and the find pattern, as the engine reads them.
let highlights = { rules: [], find: null };
let marksGen = 0; // raised when highlights change: marks of an older setting are dropped
let pendingMarks = new Set();

const drawn = new Map(); // line index -> {row, sig}: the rows on screen
const focusListeners = [];

// Counters for tests and benchmarks (window.quorvelList below); cheap enough to keep.
const emptyStats = () => ({ drawMsMax: 0, drawMsTotal: 0, draws: 0, fetches: 0, fetchesOfHeldPages: 0 });
let stats = emptyStats();

const boxHeight = () => list.clientHeight;
const spacerHeight = () => Math.min(viewLines * ROW, MAX_SPACER);
const visibleRows = () => Math.ceil(boxHeight() / ROW) + 2;
const fullRows = () => Math.max(1, Math.floor(boxHeight() / ROW));
const greatestPos = () => Math.max(0, viewLines - Math.floor(boxHeight() / ROW));
const clampPos = (p) => Math.min(Math.max(p, 0), greatestPos());

// --- what others read and set --------------------------------------------------------------
export const length = () => viewLines;
export const currentScope = () => scope;
export const focusedIndex = () => focused;
export const firstVisible = () => Math.min(Math.ceil(pos - 0.001), Math.max(0, viewLines - 1));
export const isActive = () => active;
// Whether the rows are lines of a filtered view, numbered by their lines in the file.
export const isNumbered = () => numbered;

// The file line number (from 1) of list line `i`, or null when not yet known.
export function fileLineOf(i) {
  if (!numbered) return i >= 0 && i < viewLines ? i + 1 : null;
  const entry = pageCache.get(Math.floor(i / PAGE));
  const number = entry === undefined || entry.numbers === null ? undefined : entry.numbers[i % PAGE];
  return number === undefined ? null : number + 1;
}

// The selected lines as {start, count}, or null.
export function selection() {
  if (anchor < 0 || head < 0) return null;
  const start = Math.min(anchor, head);
  return { start, count: Math.abs(head - anchor) + 1 };
}

export function onFocus(listener) {
  focusListeners.push(listener);
}

// From now on the list shows a file: draws, keys and scrolling act.
export function activate() {
  active = true;
}

// Starts the list over on a new view of `lines` lines, at its top.
export function setView(lines, note) {
  show('view', lines, -1);
  status(note || 'Ready', '');
}

// Shows `lines` lines of `at` scope with line `index` focused (-1: none), centred when
// `centre` is true, else at the top. The caches start over; nothing else of the engine
// changes.
export function show(at, lines, index, centre = false) {
  scope = at;
  viewLines = lines;
  numbered = at === 'view' && opened.filtered;
  if (numbered) rows.dataset.fileLines = 'true';
  else delete rows.dataset.fileLines;
  fetchGen += 1;
  pageCache = new Map();
  pendingPages = new Set();
  pendingMarks = new Set();
  anchor = -1;
  head = -1;
  clearRows();
  pos = 0;
  spacer.style.height = `${spacerHeight()}px`;
  focused = index >= 0 && index < lines ? index : -1;
  for (const listener of focusListeners) listener(focused);
  if (focused >= 0) pos = clampPos(centre ? focused - Math.floor(fullRows() / 2) : focused);
  syncScrollbar();
  render();
}

// What the rows mark: the include rules of the view (applied as the engine applied them)
// and the find pattern ({pattern, regex, ignore_case} or null).
export function setRuleHighlights(rules) {
  // Always followed by a new list, whose pages come with their own marks.
  highlights = { ...highlights, rules };
  marksGen += 1;
}

export function setFindHighlight(find) {
  setHighlights({ ...highlights, find });
}

function setHighlights(next) {
  const changed = JSON.stringify(next) !== JSON.stringify(highlights);
  highlights = next;
  if (!changed) return;
  marksGen += 1;
  pendingMarks = new Set();
  for (const entry of pageCache.values()) entry.marks = null;
  render();
}

// Draws the rows again, for something they show that changed outside the list.
export function redraw() {
  render();
}

export function setFocus(index) {
  focused = index;
  for (const listener of focusListeners) listener(focused);
  render();
}

// Focuses line `index` and scrolls it into view: centred when it was out of sight.
export function goTo(index) {
  if (viewLines === 0) return;
  const target = Math.min(Math.max(index, 0), viewLines - 1);
  const top = Math.floor(pos);
  if (target < top || target >= top + fullRows()) {
    pos = clampPos(target - Math.floor(fullRows() / 2));
    syncScrollbar();
  }
  setFocus(target);
}

export function selectLines(from, to) {
  anchor = from;
  head = to;
  render();
}

export function clearSelection() {
  if (anchor < 0) return;
  anchor = -1;
  head = -1;
  render();
}

// --- pages from the engine ---------------------------------------------------------------
function syncScrollbar() {
  const scrollable = spacerHeight() - boxHeight();
  const greatest = greatestPos();
  const target = greatest > 0 ? (pos / greatest) * Math.max(0, scrollable) : 0;
  syncingScroll = true;
  list.scrollTop = target;
  syncedTop = target;
  requestAnimationFrame(() => { syncingScroll = false; });
}

// The cache entry of line i's page, asking for what is missing; undefined while the page
// has not arrived.
function entryOf(i) {
  const page = Math.floor(i / PAGE);
  const entry = pageCache.get(page);
  if (entry === undefined) {
    if (!pendingPages.has(page)) {
      pendingPages.add(page);
      stats.fetches += 1;
      fetchPage(page);
    }
    return undefined;
  }
  if (entry.marks === null && !pendingMarks.has(page)) {
    pendingMarks.add(page);
    fetchMarks(page);
  }
  return entry;
}

async function fetchPage(page) {
  const gen = fetchGen;
  let lines;
  let numbers = null;
  try {
    const range = { start: page * PAGE, count: PAGE };
    [lines, numbers] = await Promise.all([
      invoke(FETCH[scope], range),
      numbered ? invoke('line_numbers', range) : null,
    ]);
  } catch (_) {
    // No entry: the rows keep showing "…" and the next draw that needs them asks again.
    if (gen === fetchGen) pendingPages.delete(page);
    return;
  }
  if (gen !== fetchGen) return; // a page of an older list
  pendingPages.delete(page);
  if (pageCache.has(page)) stats.fetchesOfHeldPages += 1;
  pageCache.set(page, { lines, marks: null, numbers });
  if (pageCache.size > CACHE_PAGES) dropFarthestPage(page);
  render();
}

async function fetchMarks(page) {
  const gen = fetchGen;
  const mgen = marksGen;
  let marks;
  try {
    marks = await invoke('line_marks', {
      start: page * PAGE, count: PAGE, scope, rules: highlights.rules, find: highlights.find,
    });
  } catch (_) {
    marks = []; // the rows go unmarked; a new setting asks again
  }
  if (gen !== fetchGen || mgen !== marksGen) return;
  pendingMarks.delete(page);
  const entry = pageCache.get(page);
  if (entry === undefined) return;
  entry.marks = marks;
  render();
}

function dropFarthestPage(justFetched) {
  const current = Math.floor(pos / PAGE);
  let farthest = -1;
  let distance = -1;
  for (const page of pageCache.keys()) {
    const d = Math.abs(page - current);
    if (d > distance) {
      distance = d;
      farthest = page;
    }
  }
  if (farthest !== justFetched) pageCache.delete(farthest);
}

// --- drawing -------------------------------------------------------------------------------
function isSelected(i) {
  return anchor >= 0 && i >= Math.min(anchor, head) && i <= Math.max(anchor, head);
}

function clearRows() {
  drawn.clear();
  rows.replaceChildren();
}

// A text selection that reaches into a row about to leave the screen would move onto other
// lines when the row goes; it is dropped instead.
function dropSelectionLeaving(leaving) {
  const sel = document.getSelection();
  if (sel === null || sel.rangeCount === 0 || leaving.length === 0) return;
  const range = sel.getRangeAt(0);
  if (leaving.some((row) => range.intersectsNode(row))) sel.removeAllRanges();
}

function render() {
  if (!active) return;
  const started = performance.now();
  const first = Math.floor(pos);
  const frac = pos - first;
  const count = Math.max(0, Math.min(visibleRows(), viewLines - first));
  const last = first + count - 1;

  const leaving = [];
  for (const [i, item] of drawn) {
    if (i < first || i > last) {
      leaving.push(item.row);
      drawn.delete(i);
    }
  }
  dropSelectionLeaving(leaving);
  if (drawn.size === 0) rows.replaceChildren();
  else for (const row of leaving) row.remove();

  // Rows that stay are kept in place; new ones go in as one piece above them and one below
  // (or as the whole content when none stays), so the document changes a few times per draw.
  const above = document.createDocumentFragment();
  const below = document.createDocumentFragment();
  const kept = rows.firstChild;
  for (let i = first; i <= last; i += 1) {
    const entry = entryOf(i);
    const offset = i % PAGE;
    const text = entry === undefined ? null : (entry.lines[offset] ?? '');
    const marks = entry === undefined || entry.marks === null ? null : entry.marks[offset];
    const fileLine = numbered && text !== null ? fileLineOf(i) : null;
    const state = { index: i, text, marks, fileLine, focused: i === focused, selected: isSelected(i) };
    const sig = `${text === null ? 0 : 1}${marks ? 1 : 0}${state.focused ? 1 : 0}${state.selected ? 1 : 0}${marksGen}:${fileLine}`;
    let item = drawn.get(i);
    if (item === undefined) {
      item = { row: document.createElement('div'), sig: '' };
      item.row.className = 'lrow';
      item.row.dataset.index = String(i);
      drawn.set(i, item);
      (kept !== null && i < Number(kept.dataset.index) ? above : below).append(item.row);
    }
    if (item.sig !== sig) {
      drawRow(item.row, state, grouped(i + 1));
      item.sig = sig;
    }
  }
  if (kept === null) {
    rows.replaceChildren(below);
  } else {
    rows.insertBefore(above, kept);
    rows.append(below);
  }

  rows.style.transform = frac > 0 ? `translateY(${-frac * ROW}px)` : '';
  if (viewLines > 0) status(undefined, `line ${grouped(first + 1)} of ${grouped(viewLines)}`);
  const took = performance.now() - started;
  stats.drawMsMax = Math.max(stats.drawMsMax, took);
  stats.drawMsTotal += took;
  stats.draws += 1;
}

function moveTo(newPos) {
  pos = newPos;
  syncScrollbar();
  render();
}

// --- the user's hands ----------------------------------------------------------------------
const rowIndex = (target) => {
  const row = target instanceof Element ? target.closest('.lrow') : null;
  return row === null ? -1 : Number(row.dataset.index);
};

list.addEventListener('scroll', () => {
  // Only the echo of the list's own move is ignored: when frames come late (a busy
  // machine), the user's drag may arrive before the flag is down, and it must not be lost.
  // (The box keeps its offset to a fraction of a pixel; reading it back here would cost
  // a layout on every move.)
  if (!active || (syncingScroll && Math.abs(list.scrollTop - syncedTop) < 1)) return;
  const scrollable = Math.max(1, spacerHeight() - boxHeight());
  pos = (list.scrollTop / scrollable) * greatestPos();
  render();
});

list.addEventListener('wheel', (event) => {
  event.preventDefault();
  if (!active) return;
  let dy = event.deltaY;
  if (event.deltaMode === WheelEvent.DOM_DELTA_LINE) dy *= ROW;
  else if (event.deltaMode === WheelEvent.DOM_DELTA_PAGE) dy *= boxHeight();
  moveTo(clampPos(pos + dy / ROW));
}, { passive: false });

// A click on a line's number selects the line (Shift: up to it); a click elsewhere in a
// row focuses it.
rows.addEventListener('mousedown', (event) => {
  const i = rowIndex(event.target);
  if (i < 0 || event.button !== 0) return;
  if (event.target.closest('.ln') !== null) {
    event.preventDefault(); // no text selection starts on a number
    if (event.shiftKey && anchor >= 0) selectLines(anchor, i);
    else selectLines(i, i);
  }
});

rows.addEventListener('click', (event) => {
  const i = rowIndex(event.target);
  if (i >= 0 && i !== focused) setFocus(i);
});

document.addEventListener('keydown', (event) => {
  if (!active || !SCROLL_KEYS.has(event.key)) return;
  // With Alt, Ctrl or Meta the key belongs to the focused control (Alt+ArrowDown opens
  // the include/exclude list from the keyboard).
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  event.preventDefault();
  const page = visibleRows() - 2;
  const steps = { PageDown: page, PageUp: -page, ArrowDown: 1, ArrowUp: -1 };
  if (event.key === 'Home') moveTo(0);
  else if (event.key === 'End') moveTo(greatestPos());
  else moveTo(clampPos(pos + steps[event.key]));
});

new ResizeObserver(() => {
  if (!active) return;
  spacer.style.height = `${spacerHeight()}px`;
  render();
}).observe(list);

// Read-only view of the list for tests and benchmarks.
Object.defineProperty(window, 'quorvelList', {
  value: Object.freeze({
    get viewLines() { return viewLines; },
    get pos() { return pos; },
    get greatestPos() { return greatestPos(); },
    get visibleRows() { return visibleRows(); },
    get cachedPages() { return Array.from(pageCache.keys()); },
    get pendingPages() { return Array.from(pendingPages); },
    get pendingMarks() { return Array.from(pendingMarks); },
    get scope() { return scope; },
    get numbered() { return numbered; },
    get focused() { return focused; },
    get selection() { return selection(); },
    stats: () => ({ ...stats }),
    resetStats: () => { stats = emptyStats(); },
  }),
});
