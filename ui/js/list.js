// The virtualized line list: only the visible rows plus two exist, rebuilt on every draw
// from a cache of 512-line pages fetched from the engine. The scroll bar's range is a
// spacer capped at MAX_SPACER pixels, mapped linearly onto the list's fractional position.

import { $, grouped, invoke, status } from './util.js';

const ROW = 22; // pixels per row, the same as --row-h
const PAGE = 512; // lines per fetch and per cache entry
const MAX_SPACER = 6000000; // pixels: keeps the scroll area well inside the view's limits
const CACHE_PAGES = 24; // cached pages above which one is dropped
const LOADING = null; // lineAt's answer for a line whose page has not arrived
const SCROLL_KEYS = new Set(['PageDown', 'PageUp', 'ArrowDown', 'ArrowUp', 'Home', 'End']);

const list = $('list');
const rows = $('rows');
const spacer = $('spacer');

let active = false; // a file is open
let viewLines = 0;
let pos = 0; // first visible line of the view; the fraction is scrolled out at the top
let pageCache = new Map(); // page index -> line texts, in insertion order
let pendingPages = new Set();
let fetchGen = 0;
let syncingScroll = false;
let syncedTop = 0; // the scroll offset the list itself last set

// Counters for tests and benchmarks (window.quorvelList below); cheap enough to keep.
const emptyStats = () => ({ drawMsMax: 0, fetches: 0, fetchesOfHeldPages: 0 });
let stats = emptyStats();

const boxHeight = () => list.clientHeight;
const spacerHeight = () => Math.min(viewLines * ROW, MAX_SPACER);
const visibleRows = () => Math.ceil(boxHeight() / ROW) + 2;
const greatestPos = () => Math.max(0, viewLines - Math.floor(boxHeight() / ROW));
const clampPos = (p) => Math.min(Math.max(p, 0), greatestPos());

// From now on the list shows a file: draws, keys and scrolling act.
export function activate() {
  active = true;
}

// Starts the list over on a view of `lines` lines, at its top.
export function setView(lines, note) {
  viewLines = lines;
  fetchGen += 1;
  pageCache = new Map();
  pendingPages = new Set();
  pos = 0;
  spacer.style.height = `${spacerHeight()}px`;
  syncScrollbar();
  render();
  status(note || 'Ready', '');
}

function syncScrollbar() {
  const scrollable = spacerHeight() - boxHeight();
  const greatest = greatestPos();
  const target = greatest > 0 ? (pos / greatest) * Math.max(0, scrollable) : 0;
  syncingScroll = true;
  list.scrollTop = target;
  syncedTop = target;
  requestAnimationFrame(() => { syncingScroll = false; });
}

function lineAt(i) {
  const page = Math.floor(i / PAGE);
  const lines = pageCache.get(page);
  if (lines !== undefined) {
    const text = lines[i - page * PAGE];
    return text === undefined ? '' : text;
  }
  if (!pendingPages.has(page)) {
    pendingPages.add(page);
    stats.fetches += 1;
    fetchPage(page);
  }
  return LOADING;
}

async function fetchPage(page) {
  const gen = fetchGen;
  let lines;
  try {
    lines = await invoke('fetch_lines', { start: page * PAGE, count: PAGE });
  } catch (_) {
    // No entry: the rows keep showing "…" and the next draw that needs them asks again.
    if (gen === fetchGen) pendingPages.delete(page);
    return;
  }
  if (gen !== fetchGen) return; // a page of an older view
  pendingPages.delete(page);
  if (pageCache.has(page)) stats.fetchesOfHeldPages += 1;
  pageCache.set(page, lines);
  if (pageCache.size > CACHE_PAGES) dropFarthestPage(page);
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

function render() {
  if (!active) return;
  const started = performance.now();
  const first = Math.floor(pos);
  const frac = pos - first;
  const count = Math.min(visibleRows(), viewLines - first);
  const fragment = document.createDocumentFragment();
  for (let r = 0; r < count; r += 1) {
    const i = first + r;
    const row = document.createElement('div');
    row.className = 'lrow';
    const number = document.createElement('span');
    number.className = 'ln';
    number.textContent = grouped(i + 1);
    const text = lineAt(i);
    row.append(number, text === LOADING ? '…' : text);
    fragment.append(row);
  }
  rows.style.transform = frac > 0 ? `translateY(${-frac * ROW}px)` : '';
  rows.replaceChildren(fragment);
  if (viewLines > 0) status(undefined, `line ${grouped(first + 1)} of ${grouped(viewLines)}`);
  stats.drawMsMax = Math.max(stats.drawMsMax, performance.now() - started);
}

function moveTo(newPos) {
  pos = newPos;
  syncScrollbar();
  render();
}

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
    stats: () => ({ ...stats }),
    resetStats: () => { stats = emptyStats(); },
  }),
});
