// What the page knows of the open file and its view, written by the controls and read by
// the parts that act on lines (find, go to, details, show in file).

export const opened = {
  meta: null, // FileMeta of the open file, or null before the first successful open
  filtered: false, // the engine holds a view narrower than the whole file
  viewLines: 0, // lines of the engine's view
  openings: 0, // raised by every file opened, so news of an earlier file can be told
};

const viewListeners = [];

// `listener()` runs after every new view (a file opened, rules or range applied).
export function onNewView(listener) {
  viewListeners.push(listener);
}

// `fresh`: the view of a file just opened.
export function newView(meta, filtered, lines, fresh = false) {
  if (fresh) opened.openings += 1;
  opened.meta = meta;
  opened.filtered = filtered;
  opened.viewLines = lines;
  for (const listener of viewListeners) listener();
}

const metaListeners = [];

// `listener()` runs after the open file's FileMeta changed in place: lines appended to it
// were taken in, or its times are read another way.
export function onMetaChanged(listener) {
  metaListeners.push(listener);
}

export function grown(meta, viewLines) {
  opened.meta = meta;
  opened.viewLines = viewLines;
  for (const listener of metaListeners) listener();
}

export function retimed(meta) {
  opened.meta = meta;
  for (const listener of metaListeners) listener();
}
