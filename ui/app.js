// The viewer page's entry: its parts are modules under js/ by job (the list and its rows,
// the controls, find, go to, details, show in file, copy, the timeline, times the detection
// does not read, progress, a file that changes under the program, the keys, the focused
// line's number in the file),
// each wiring its own elements. The engine is reached only through the
// shell's bridge (window.quorvel): invoke(name, args) gives a Promise of the command's
// JSON value or of its error text; listen(event, handler) delivers events.
import { openPaths } from './js/controls.js';
import './js/focusline.js';
import './js/growth.js';
import './js/keys.js';
import './js/timeline.js';
import './js/times.js';
import { invoke } from './js/util.js';

// Files named on the command line open as if they had been picked in the open dialog.
invoke('launch_files', {}).then(
  (paths) => { if (Array.isArray(paths) && paths.length > 0) openPaths(paths); },
  () => {});
