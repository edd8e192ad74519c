// The timeline: a strip above the list that draws how many lines of the file fall in each
// interval of time, with the current view's lines over the same axis, so a filter shows
// where its matches cluster. Hovering tells an interval's span and counts, a click goes to
// its first line, a drag fills From and To with its bounds and applies them (on a file out
// of time order, taking every line whose own time is in them: range_scan.js). The counts
// come from the engine (timeline); the strip is absent for a file without timestamps.

import * as goTo from './goto.js';
import * as rangeScan from './range_scan.js';
import { opened, onMetaChanged, onNewView } from './state.js';
import { $, grouped, hide, invoke, show } from './util.js';

const PIXELS_PER_INTERVAL = 3; // at least 200 intervals across any width the window allows
const MIN_INTERVALS = 200;

const strip = $('timeline');
const canvas = $('timeline-canvas');
const tip = $('timeline-tip');
const rangeNote = $('range-note');

let data = null; // the engine's answer, with `start` (seconds since 1970) added
let askGen = 0;
let dragFrom = -1; // the interval a drag started on, -1: none
let dragTo = -1;

const seconds = (text) => {
  const [date, time] = text.split(' ');
  const [y, mo, d] = date.split('-').map(Number);
  const [h, mi, s] = time.split(':').map(Number);
  return Date.UTC(y, mo - 1, d, h, mi, s) / 1000;
};
const pad = (n) => String(n).padStart(2, '0');
const utcText = (t) => {
  const d = new Date(t * 1000);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
};

export const isShown = () => !strip.hidden;

async function refresh() {
  const gen = ++askGen;
  if (opened.meta === null || !opened.meta.has_timestamps) {
    data = null;
    hide(strip);
    hide(rangeNote);
    rangeScan.setUnsorted(false);
    return;
  }
  show(strip);
  const width = canvas.clientWidth || strip.clientWidth;
  const buckets = Math.max(MIN_INTERVALS, Math.floor(width / PIXELS_PER_INTERVAL));
  let answer;
  try {
    answer = await invoke('timeline', { buckets });
  } catch (_) {
    if (gen === askGen) hide(strip); // no times to draw after all
    return;
  }
  if (gen !== askGen) return;
  data = { ...answer, start: seconds(answer.from) };
  if (data.out_of_order > 0) show(rangeNote);
  else hide(rangeNote);
  rangeScan.setUnsorted(data.out_of_order > 0);
  draw();
}

function intervalAt(clientX) {
  if (data === null) return -1;
  const box = canvas.getBoundingClientRect();
  const k = Math.floor(((clientX - box.left) / box.width) * data.file.length);
  return Math.min(Math.max(k, 0), data.file.length - 1);
}

function draw() {
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  if (data === null) return;
  const n = data.file.length;
  const most = Math.max(1, ...data.file);
  const step = width / n;
  const styles = getComputedStyle(strip);
  const bar = (counts, colour) => {
    g.fillStyle = colour;
    for (let k = 0; k < n; k += 1) {
      if (counts[k] === 0) continue;
      const h = Math.max(1, (counts[k] / most) * (height - 4));
      g.fillRect(k * step, height - h, Math.max(1, step - 0.5), h);
    }
  };
  bar(data.file, styles.getPropertyValue('--timeline-file').trim() || '#e4d6bd');
  bar(data.view, styles.getPropertyValue('--timeline-view').trim() || '#c4602f');
  if (dragFrom >= 0) {
    const [a, b] = [Math.min(dragFrom, dragTo), Math.max(dragFrom, dragTo)];
    g.fillStyle = 'rgba(196, 96, 47, 0.18)';
    g.fillRect(a * step, 0, (b - a + 1) * step, height);
  }
  // Where time goes backwards: a mark at the top of the interval it goes back to.
  g.fillStyle = '#b3401f';
  for (const back of data.backwards) {
    const k = Math.floor((seconds(back.time) - data.start) / data.seconds);
    g.fillRect(Math.min(k, n - 1) * step, 0, Math.max(2, step), 4);
  }
  strip.dataset.intervals = String(n);
}

function bounds(k) {
  const start = data.start + k * data.seconds;
  return [utcText(start), utcText(start + data.seconds - 1)];
}

function showTip(k, clientX) {
  const [from, to] = bounds(k);
  tip.textContent = `${from} – ${to} UTC · ${grouped(data.file[k])} lines` +
    (opened.filtered ? ` · ${grouped(data.view[k])} in the view` : '');
  show(tip);
  const box = strip.getBoundingClientRect();
  const x = Math.min(Math.max(clientX - box.left + 12, 4), box.width - tip.offsetWidth - 4);
  tip.style.left = `${x}px`;
}

canvas.addEventListener('mousemove', (event) => {
  const k = intervalAt(event.clientX);
  if (k < 0) return;
  showTip(k, event.clientX);
  if (dragFrom >= 0 && k !== dragTo) {
    dragTo = k;
    draw();
  }
});
canvas.addEventListener('mouseleave', () => hide(tip));
canvas.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || data === null) return;
  event.preventDefault();
  dragFrom = intervalAt(event.clientX);
  dragTo = dragFrom;
  draw();
});
window.addEventListener('mouseup', (event) => {
  if (dragFrom < 0) return;
  const [a, b] = [Math.min(dragFrom, dragTo), Math.max(dragFrom, dragTo)];
  dragFrom = -1;
  draw();
  if (a === b && intervalAt(event.clientX) === a) {
    goTo.goToTime(bounds(a)[0]); // a click: the first line of that interval
    return;
  }
  $('range-from').value = bounds(a)[0];
  $('range-to').value = bounds(b)[1];
  rangeScan.takeByScan(); // on a file out of time order, every line of the intervals
  $('apply-btn').click();
});

let resizeTimer = null;
new ResizeObserver(() => {
  if (data === null) return;
  draw();
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(refresh, 150); // as many intervals as the new width holds
}).observe(canvas);

onNewView(refresh);
onMetaChanged(refresh);
