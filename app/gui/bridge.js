// The page's side of the command and event channel, injected by the GTK shell
// (gtk_shell.cpp) before any script of the page runs. The page uses:
//   quorvel.invoke(name, args) -> Promise: resolves with the command's JSON value,
//       rejects with its error text (a bare string, shown to the user unchanged)
//   quorvel.listen(event, handler) -> unlisten function; handler({event, payload})
//   quorvel.dialog.open({filters}) / quorvel.dialog.save({default_name, filters})
//       -> Promise of the chosen path or null (a string, or {bytes, display} for a name
//          that is not UTF-8)
//   quorvel.clipboard.write(text) -> Promise: the text is on the system's clipboard
//   quorvel.waiting() -> how many calls still wait for their replies (for the tests: none
//       waiting, once the page has run its handlers, means every answer was acted on)
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.quorvel;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();  // event name -> Set of handlers
  let waiting = 0;  // calls posted and not yet answered

  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  function invoke(name, args) {
    let message;
    try {
      message = { name: String(name), args: args === undefined ? {} : args };
      const reply = post(message);
      waiting += 1;
      return reply.then(
        (text) => { waiting -= 1; return JSON.parse(text); },
        (e) => { waiting -= 1; return Promise.reject(errorText(e)); });
    } catch (e) {
      // postMessage throws synchronously on values it cannot copy (functions, say).
      return Promise.reject(errorText(e));
    }
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: handler must be a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const set = listeners.get(name);
    const entry = (e) => handler(e);
    set.add(entry);
    return () => set.delete(entry);
  }

  // Called by the shell once per loop turn with the JSON text of [[name, payload], ...].
  function deliver(batch) {
    for (const [event, payload] of JSON.parse(batch)) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const handler of Array.from(set)) {
        try {
          handler({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  const api = Object.freeze({
    invoke,
    listen,
    waiting: () => waiting,
    dialog: Object.freeze({
      open: (options) => invoke('dialog:open', options),
      save: (options) => invoke('dialog:save', options),
    }),
    clipboard: Object.freeze({
      write: (text) => invoke('clipboard:write', { text: String(text) }),
    }),
  });
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, 'quorvel', { value: api, ...fixed });
  Object.defineProperty(window, '__quorvelDeliver', { value: deliver, ...fixed });
})();
