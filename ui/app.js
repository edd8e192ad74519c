// The viewer's behaviour: the virtualized line list, and the controls that open, filter,
// export and follow the log. Every text that comes from the file or the engine is put into
// the page as text (textContent, Text nodes), never parsed as markup: log lines are
// someone else's bytes.
//
// The engine is reached only through the shell's bridge: quorvel.invoke(name, args) gives a
// Promise of the command's JSON value or of its error text; quorvel.listen(event, handler)
// delivers events as {event, payload}.
'use strict';

(() => {
  // --- constants -------------------------------------------------------------------------
  const ROW = 22; // pixels per row, the same as --row-h
  const PAGE = 512; // lines per fetch and per cache entry
  const MAX_SPACER = 6000000; // pixels: keeps the scroll area well inside the view's limits
  const CACHE_PAGES = 24; // cached pages above which one is dropped
  const TAIL_PIECES = 500; // newline-separated pieces kept in the tail pane: 499 lines
  const LOADING = null; // lineAt's answer for a line whose page has not arrived
  const SCROLL_KEYS = new Set(['PageDown', 'PageUp', 'ArrowDown', 'ArrowUp', 'Home', 'End']);
  const OPEN_FILTERS = [
    { name: 'Logs', extensions: ['log', 'txt', 'json', 'out', 'jsonl'] },
    { name: 'All files', extensions: ['*'] },
  ];
  const SAVE_FILTERS = [{ name: 'Log', extensions: ['log', 'txt'] }];

  const $ = (id) => document.getElementById(id);
  const fileInfo = $('file-info');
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
  const list = $('list');
  const rows = $('rows');
  const spacer = $('spacer');
  const tailPane = $('tail-pane');
  const empty = $('empty');
  const statusLeft = $('status-left');
  const statusRight = $('status-right');

  // --- utilities -------------------------------------------------------------------------
  const grouping = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
  const grouped = (n) => grouping.format(n);
  const show = (element) => { element.hidden = false; };
  const hide = (element) => { element.hidden = true; };
  const pressed = (button) => button.getAttribute('aria-pressed') === 'true';
  const setPressed = (button, on) => button.setAttribute('aria-pressed', on ? 'true' : 'false');

  function status(left, right) {
    if (left !== undefined) statusLeft.textContent = left;
    if (right !== undefined) statusRight.textContent = right;
  }

  // The shell turns alert() into a native message box; it shows the text as text.
  function errorBox(error) {
    alert(String(error));
  }

  const invoke = (name, args) => window.quorvel.invoke(name, args);

  // A path from the shell is a string, or, when its bytes are not UTF-8, {bytes, display}:
  // the page passes it on as it came and shows its display form.
  const shownPath = (path) => (typeof path === 'string' ? path : path.display);

  // --- page state ------------------------------------------------------------------------
  let meta = null; // FileMeta of the open file, or null before the first successful open
  let rules = []; // {pattern, exclude, regex, ignore_case}, in the order they were added
  let tailing = false;
  let tailSession = 0; // raised by every start and stop, so a late tail_start reply can tell

  // --- the line list ---------------------------------------------------------------------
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

  function setView(lines, note) {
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
    if (meta === null) return;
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
    if (meta === null || (syncingScroll && Math.abs(list.scrollTop - syncedTop) < 1)) return;
    const scrollable = Math.max(1, spacerHeight() - boxHeight());
    pos = (list.scrollTop / scrollable) * greatestPos();
    render();
  });

  list.addEventListener('wheel', (event) => {
    event.preventDefault();
    if (meta === null) return;
    let dy = event.deltaY;
    if (event.deltaMode === WheelEvent.DOM_DELTA_LINE) dy *= ROW;
    else if (event.deltaMode === WheelEvent.DOM_DELTA_PAGE) dy *= boxHeight();
    moveTo(clampPos(pos + dy / ROW));
  }, { passive: false });

  document.addEventListener('keydown', (event) => {
    if (meta === null || !SCROLL_KEYS.has(event.key)) return;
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
    if (meta === null) return;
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

  // --- opening a file --------------------------------------------------------------------
  async function openFromDialog() {
    let path;
    try {
      path = await window.quorvel.dialog.open({ filters: OPEN_FILTERS });
    } catch (error) {
      errorBox(error);
      return;
    }
    if (path === null || path === undefined) return;
    await openPath(path);
  }

  async function openPath(path) {
    status('Opening…', '');
    let opened;
    try {
      opened = await invoke('open_file', { path });
    } catch (error) {
      status('Ready', '');
      errorBox(error);
      return;
    }
    meta = opened;
    stopTail(true);
    rules = [];
    rangeFrom.value = '';
    rangeTo.value = '';
    renderChips();
    showFileInfo();
    hide(empty);
    show(filterbar);
    show(viewer);
    setView(meta.total_lines, `indexed in ${meta.index_ms} ms`);
  }

  function showFileInfo() {
    const name = document.createElement('b');
    name.textContent = meta.path.slice(Math.max(meta.path.lastIndexOf('/'), meta.path.lastIndexOf('\\')) + 1);
    let text = ` — ${meta.size_mb.toFixed(1)} MB · ${grouped(meta.total_lines)} lines · ${meta.format}`;
    if (meta.first_ts !== null && meta.first_ts !== undefined) {
      // The end of the span can be unknown when the file's last lines carry no time.
      const last = meta.last_ts === null || meta.last_ts === undefined ? '…' : meta.last_ts;
      text += ` · ${meta.first_ts} → ${last} UTC`;
    }
    fileInfo.replaceChildren(name, text);
  }

  // --- rules and the view ----------------------------------------------------------------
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
    if (meta === null) return;
    status('Filtering…');
    const bound = (input) => (input.value === '' ? null : input.value);
    let result;
    try {
      result = await invoke('apply_view', { rules, from: bound(rangeFrom), to: bound(rangeTo) });
    } catch (error) {
      status('Ready', '');
      errorBox(error);
      return;
    }
    const note = result.filtered
      ? `${grouped(result.lines)} matching line(s) in ${result.elapsed_ms} ms`
      : 'full file';
    setView(result.lines, note);
  }

  function clearAll() {
    rules = [];
    rangeFrom.value = '';
    rangeTo.value = '';
    renderChips();
    applyView();
  }

  // --- export ----------------------------------------------------------------------------
  async function exportView() {
    if (meta === null) return;
    let out;
    try {
      out = await window.quorvel.dialog.save({ default_name: 'slice.log', filters: SAVE_FILTERS });
    } catch (error) {
      errorBox(error);
      return;
    }
    if (out === null || out === undefined) return;
    try {
      const written = await invoke('export_view', { out });
      status(`Exported ${grouped(written)} line(s) to ${shownPath(out)}`);
    } catch (error) {
      errorBox(error);
    }
  }

  // --- live tail -------------------------------------------------------------------------
  let tailScrollQueued = false;

  async function toggleTail() {
    if (tailing) {
      stopTail(false);
      return;
    }
    if (meta === null) return;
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

  // --- wiring ----------------------------------------------------------------------------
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

  // A file named on the command line opens as if it had been picked in the open dialog.
  invoke('launch_file', {}).then(
    (path) => { if (path !== null && path !== undefined) openPath(path); },
    () => {});
})();
