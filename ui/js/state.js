// What the page knows of the open file and its view, written by the controls and read by
// the parts that act on lines (find, go to, details, show in file).

export const opened = {
  meta: null, // FileMeta of the open file, or null before the first successful open
  filtered: false, // the engine holds a view narrower than the whole file
  viewLines: 0, // lines of the engine's view
};

const viewListeners = [];

// `listener()` runs after every new view (a file opened, rules or range applied).
export function onNewView(listener) {
  viewListeners.push(listener);
}

export function newView(meta, filtered, lines) {
  opened.meta = meta;
  opened.filtered = filtered;
  opened.viewLines = lines;
  for (const listener of viewListeners) listener();
}
