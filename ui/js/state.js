// What the page knows of the open file and its view: its one owner. The controls write it
// when a file opens or a view is applied, growth and times when the file's description
// changes in place; every other part reads it and listens for its changes.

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

// `listener(why)` runs after the open file's FileMeta changed in place: `why` is 'grown'
// when lines appended to it were taken in, 'retimed' when its times are read another way.
export function onMetaChanged(listener) {
  metaListeners.push(listener);
}

// The path stays the one the file was opened by (the shell's form of it), whatever the
// engine's description says.
function describedAgain(meta, why) {
  opened.meta = { ...meta, path: opened.meta.path };
  for (const listener of metaListeners) listener(why);
}

export function grown(meta, viewLines) {
  opened.viewLines = viewLines;
  describedAgain(meta, 'grown');
}

export function retimed(meta) {
  describedAgain(meta, 'retimed');
}
