// Small helpers every part of the page shares: elements, numbers as the user's locale
// writes them, the status line, error boxes and the bridge to the engine.

export const $ = (id) => document.getElementById(id);

const grouping = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
export const grouped = (n) => grouping.format(n);

export const show = (element) => { element.hidden = false; };
export const hide = (element) => { element.hidden = true; };
export const pressed = (button) => button.getAttribute('aria-pressed') === 'true';
export const setPressed = (button, on) => button.setAttribute('aria-pressed', on ? 'true' : 'false');

const statusLeft = $('status-left');
const statusRight = $('status-right');

export function status(left, right) {
  if (left !== undefined) statusLeft.textContent = left;
  if (right !== undefined) statusRight.textContent = right;
}

// The shell turns alert() into a native message box; it shows the text as text.
export function errorBox(error) {
  alert(String(error));
}

// The engine's commands: a Promise of the JSON value, or a rejection with the error text.
export const invoke = (name, args) => window.quorvel.invoke(name, args);

// Wraps an async step so that calls made while one runs wait for it: two quick presses of
// a "next" key move two places, each from where the one before it landed.
export function oneAfterAnother(step) {
  let last = Promise.resolve();
  return (...args) => {
    last = last.then(() => step(...args), () => step(...args));
    return last;
  };
}

// A path from the shell is a string, or, when its bytes are not UTF-8, {bytes, display}:
// the page passes it on as it came and shows its display form.
export const shownPath = (path) => (typeof path === 'string' ? path : path.display);
