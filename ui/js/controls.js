// The controls above and below the list: opening a file, the rules and their chips, the
// From/To range, export and the live tail. Every text from the file or the engine goes in
// as text (textContent, Text nodes), never as markup: log lines are someone else's bytes.

import * as lines from './list.js';
import * as progress from './progress.js';
import * as rangeScan from './range_scan.js';
import { fileTags, setFiles } from './rows.js';
import { newView, onMetaChanged, opened } from './state.js';
import {
  $, errorBox, grouped, hide, invoke, pressed, setPressed, show, shownPath, status,
} from './util.js';

const TAIL_PIECES = 500; // newline-separated pieces kept in the tail pane: 499 lines
const OPEN_FILTERS = [
  { name: 'Logs', extensions: ['log', 'txt', 'json', 'out', 'jsonl'] },
  { name: 'All files', extensions: ['*'] },
];
const SAVE_FILTERS = [{ name: 'Log', extensions: ['log', 'txt'] }];

const fileInfo = $('file-info');
const mergedFiles = $('merged-files');
const filterbar = $('filterbar');
const chips = $('chips');
const ruleKind = $('rule-kind');
const ruleInput = $('rule-input');
const toggleCase = $('toggle-case');
const toggleRegex = $('toggle-regex');
const rangeFrom = $('range-from');
const rangeTo = $('range-to');
const tailBtn = $('tail-btn');
const viewer = $('viewer');
const tailPane = $('tail-pane');
const empty = $('empty');

let rules = []; // {pattern, exclude, regex, ignore_case}, in the order they were added
let shown = { rules: [], range: ['', ''] }; // what the engine's view was made with
let openedPaths = null; // the open file's path (or a merged log's paths) as the shell gave it
let source = null; // file_source of the open file, once known
let tailing = false;
let tailSession = 0; // raised by every start and stop, so a late tail_start reply can tell

// --- opening a file ----------------------------------------------------------------------
async function openFromDialog() {
  let picked;
  try {
    picked = await window.quorvel.dialog.open({ filters: OPEN_FILTERS, multiple: true });
  } catch (error) {
    errorBox(error);
    return;
  }
  if (picked === null || picked === undefined) return;
  await openPaths(Array.isArray(picked) ? picked : [picked]);
}

// Opens one path (a string, or the shell's {bytes, display}) as open_file does, or several
// as one log merged by time; true when it opened.
export async function openPaths(paths) {
  if (paths.length === 0) return false;
  status('Opening…', '');
  let result;
  progress.begin('open_file');
  try {
    result = paths.length === 1
      ? await invoke('open_file', { path: paths[0] })
      : await invoke('open_files', { paths });
  } catch (error) {
    if (error === progress.STOPPED) {
      status(opened.meta === null ? 'Ready' : 'Stopped: the file open before stays open');
      return false;
    }
    status('Ready', '');
    errorBox(error);
    return false;
  } finally {
    progress.end('open_file');
  }
  openedPaths = paths.slice();
  source = null;
  offerTail(null);
  setFiles([]);
  showMergedFiles();
  stopTail(true);
  rules = [];
  shown = { rules: [], range: ['', ''] };
  rangeFrom.value = '';
  rangeTo.value = '';
  renderChips();
  hide(empty);
  show(filterbar);
  show(viewer);
  lines.activate();
  newView(result, false, result.total_lines, true);
  showFileInfo();
  lines.setRuleHighlights([]);
  lines.setView(result.total_lines, `indexed in ${result.index_ms} ms`);
  describeSource();
  return true;
}

// Files dropped onto the window: the first opens as "Open log…" opens one, and the status
// tells how many were left.
window.quorvel.listen('files-dropped', async ({ payload }) => {
  const paths = payload !== null && Array.isArray(payload.paths) ? payload.paths : [];
  if (paths.length === 0 || !(await openPaths([paths[0]])) || paths.length === 1) return;
  const left = paths.length - 1;
  const said = $('status-left').textContent;
  status(`${said} · ${left} more dropped ${left === 1 ? 'file was' : 'files were'} not opened`);
});

// What the text was read from (a compressed file, UTF-16), told beside the size.
async function describeSource() {
  const openings = opened.openings;
  let found;
  try {
    found = await invoke('file_source');
  } catch {
    return;
  }
  if (openings !== opened.openings || found === null) return;
  source = found;
  offerTail(found.tail_refusal ?? null);
  showFileInfo();
  setFiles(found.files || []);
  showMergedFiles();
  lines.redraw();
}

// A merged log's files, each with the tag and colour its rows carry, the full path on hover.
function showMergedFiles() {
  const files = fileTags();
  const made = files.map((file) => {
    const item = document.createElement('span');
    item.className = 'merged-file';
    item.dataset.fileColour = String(file.colour);
    item.title = file.path;
    const tag = document.createElement('b');
    tag.textContent = file.tag;
    item.append(tag, ` ${file.name}`);
    return item;
  });
  mergedFiles.replaceChildren(...made);
  mergedFiles.hidden = files.length === 0;
}

// Opens the same path again, keeping the rules, the range and the toggles: for a log that
// was truncated, replaced or deleted under the program.
export async function reload() {
  if (openedPaths === null) return;
  const keep = { rules: rules.slice(), range: [rangeFrom.value, rangeTo.value] };
  if (!(await openPaths(openedPaths))) return;
  rules = keep.rules;
  [rangeFrom.value, rangeTo.value] = keep.range;
  renderChips();
  if (rules.length > 0 || keep.range.some((text) => text !== '')) await applyView();
}

// The open file's FileMeta changed in place. When its times are read another way, a typed
// range is applied again, since its window now comes from the new times.
onMetaChanged((why) => {
  showFileInfo();
  if (why === 'retimed' && (rangeFrom.value !== '' || rangeTo.value !== '')) applyView();
});

function showFileInfo() {
  const { meta } = opened;
  const name = document.createElement('b');
  name.textContent = meta.path.slice(Math.max(meta.path.lastIndexOf('/'), meta.path.lastIndexOf('\\')) + 1);
  let text = ` — ${meta.size_mb.toFixed(1)} MB`;
  if (source !== null && source.compression !== null) {
    text += `, decompressed from ${source.compressed_mb.toFixed(1)} MB ${source.compression}`;
  }
  if (source !== null && source.encoding !== 'UTF-8') text += ` · ${source.encoding}, read as UTF-8`;
  if (source !== null && source.files) text += ` · ${source.files.length} files merged by time`;
  text += ` · ${grouped(meta.total_lines)} lines · ${meta.format}`;
  if (meta.first_ts !== null && meta.first_ts !== undefined) {
    // The end of the span can be unknown when the file's last lines carry no time.
    const last = meta.last_ts === null || meta.last_ts === undefined ? '…' : meta.last_ts;
    text += ` · ${meta.first_ts} → ${last} UTC`;
  }
  if (source !== null && source.note !== null) text += ` · ${source.note}`;
  fileInfo.replaceChildren(name, text);
}

// --- rules and the view ------------------------------------------------------------------
function renderChips() {
  const made = rules.map((rule) => {
    const chip = document.createElement('span');
    chip.className = rule.exclude ? 'chip exclude' : 'chip';
    let text = `${rule.exclude ? '\u2212' : '+'} ${rule.pattern}`;
    if (rule.regex) text += '  ( .* )';
    if (rule.ignore_case) text += '  (Aa)';
    text += ' ';
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = '✕';
    remove.title = 'Remove filter';
    remove.setAttribute('aria-label', 'Remove filter');
    remove.addEventListener('click', () => {
      const at = rules.indexOf(rule);
      if (at >= 0) rules.splice(at, 1);
      renderChips();
      applyView();
    });
    chip.append(text, remove);
    return chip;
  });
  chips.replaceChildren(...made);
}

function addRule() {
  const pattern = ruleInput.value.trim();
  if (pattern === '') return;
  rules.push({
    pattern,
    exclude: ruleKind.value === 'exclude',
    regex: pressed(toggleRegex),
    ignore_case: pressed(toggleCase),
  });
  ruleInput.value = '';
  renderChips();
  applyView();
}

async function applyView() {
  if (opened.meta === null) return;
  status('Filtering…');
  const bound = (input) => (input.value === '' ? null : input.value);
  let result;
  const applied = rules.slice();
  const range = [rangeFrom.value, rangeTo.value];
  progress.begin('apply_view');
  try {
    const args = { rules: applied, from: bound(rangeFrom), to: bound(rangeTo) };
    if (rangeScan.scanning()) args.range_scan = true;
    result = await invoke('apply_view', args);
  } catch (error) {
    if (error === progress.STOPPED) {
      // The engine kept the view it had: so do the chips and the range.
      rules = shown.rules.slice();
      [rangeFrom.value, rangeTo.value] = shown.range;
      renderChips();
      status('Stopped: the view before stays');
      return;
    }
    status('Ready', '');
    errorBox(error);
    return;
  } finally {
    progress.end('apply_view');
  }
  shown = { rules: applied, range };
  const note = result.filtered
    ? `${grouped(result.lines)} matching line(s) in ${result.elapsed_ms} ms`
    : 'full file';
  rangeScan.applied(result.range_scan === true);
  newView(opened.meta, result.filtered, result.lines);
  lines.setRuleHighlights(applied.filter((rule) => !rule.exclude));
  lines.setView(result.lines, note);
}

function clearAll() {
  rules = [];
  rangeFrom.value = '';
  rangeTo.value = '';
  renderChips();
  applyView();
}

// --- export ------------------------------------------------------------------------------
async function exportView() {
  if (opened.meta === null) return;
  let out;
  try {
    out = await window.quorvel.dialog.save({ default_name: 'slice.log', filters: SAVE_FILTERS });
  } catch (error) {
    errorBox(error);
    return;
  }
  if (out === null || out === undefined) return;
  progress.begin('export_view');
  try {
    const written = await invoke('export_view', { out });
    status(`Exported ${grouped(written)} line(s) to ${shownPath(out)}`);
  } catch (error) {
    if (error === progress.STOPPED) status('Export stopped: nothing was written');
    else errorBox(error);
  } finally {
    progress.end('export_view');
  }
}

// --- live tail ---------------------------------------------------------------------------
let tailScrollQueued = false;

// A log the engine cannot follow (a decoded or merged one) is offered no tail: the button
// is disabled, its title saying why (`refusal`, the engine's text; null: it can be).
function offerTail(refusal) {
  tailBtn.disabled = refusal !== null;
  if (refusal === null) tailBtn.removeAttribute('title');
  else tailBtn.title = `Live tail is off: ${refusal}`;
}

async function toggleTail() {
  if (tailing) {
    stopTail(false);
    return;
  }
  if (opened.meta === null) return;
  tailing = true;
  tailSession += 1;
  const session = tailSession;
  setPressed(tailBtn, true);
  tailPane.replaceChildren();
  show(tailPane);
  try {
    await invoke('tail_start', { rules });
  } catch (error) {
    if (session === tailSession) stopTail(true);
    errorBox(error);
    return;
  }
  // The follower may already have reported an error, or the user stopped it meanwhile:
  // then this tail is over and the status says so.
  if (session === tailSession) status('Tailing — new matching lines appear below');
}

function stopTail(silent) {
  if (!tailing) return;
  tailing = false;
  tailSession += 1;
  invoke('tail_stop_cmd').catch(() => {});
  setPressed(tailBtn, false);
  hide(tailPane);
  if (!silent) status('Tail stopped');
}

// One Text node per line (its text ends with the newline), so trimming drops the
// oldest node instead of rebuilding the whole pane, and a selection in it survives.
function onTailLine(payload) {
  if (!tailing) return;
  tailPane.append(`${payload}\n`);
  while (tailPane.childNodes.length > TAIL_PIECES - 1) tailPane.firstChild.remove();
  if (!tailScrollQueued) {
    tailScrollQueued = true;
    requestAnimationFrame(() => {
      tailScrollQueued = false;
      tailPane.scrollTop = tailPane.scrollHeight;
    });
  }
}

function onTailError(payload) {
  stopTail(true);
  status(`Tail error: ${payload}`);
}

// --- wiring ------------------------------------------------------------------------------
$('open-btn').addEventListener('click', openFromDialog);
$('empty-open').addEventListener('click', openFromDialog);
toggleCase.addEventListener('click', () => setPressed(toggleCase, !pressed(toggleCase)));
toggleRegex.addEventListener('click', () => setPressed(toggleRegex, !pressed(toggleRegex)));
$('apply-btn').addEventListener('click', applyView);
$('clear-btn').addEventListener('click', clearAll);
$('export-btn').addEventListener('click', exportView);
tailBtn.addEventListener('click', toggleTail);

const onEnter = (action) => (event) => {
  if (event.key === 'Enter' && !event.isComposing) {
    event.preventDefault();
    action();
  }
};
ruleInput.addEventListener('keydown', onEnter(addRule));
rangeFrom.addEventListener('keydown', onEnter(applyView));
rangeTo.addEventListener('keydown', onEnter(applyView));

window.quorvel.listen('tail-line', (e) => onTailLine(e.payload));
window.quorvel.listen('tail-error', (e) => onTailError(e.payload));
