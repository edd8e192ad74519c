// Placeholder script until the viewer's page lands: tells whether the shell's bridge
// (app/gui/bridge.js, which provides window.quorvel) is present.
'use strict';
(() => {
  const status = document.getElementById('status-left');
  status.textContent = window.quorvel ? 'Ready' : 'No command channel';
})();
