// The bridge between the top frame's page script and the shell's message handler. Runs in the
// shell's own script world of the top frame only: neither the page's code nor any sub-frame
// can reach the handler except through the page script's call events on this document.
(() => {
  'use strict';
  const CALL_EVENT = 'tillshell-channel-call';
  const REPLY_EVENT = 'tillshell-channel-reply';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tillshell;
  if (!handler) return;

  window.addEventListener(
    CALL_EVENT,
    (event) => {
      // The call carries the invoke key: no listener of the page may see it.
      event.stopImmediatePropagation();
      if (event.target !== document || typeof event.detail !== 'string') return;
      // A reply-capable handler answers here; otherwise the shell runs deliver itself.
      const answer = handler.postMessage(event.detail);
      if (answer && typeof answer.then === 'function') {
        answer.then((text) => typeof text === 'string' && deliver(text), () => undefined);
      }
    },
    true,
  );

  function deliver(text) {
    document.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: text }));
  }

  // The shell runs this, in this world, with replies and events for the page script.
  Object.defineProperty(window, '__tillshellDeliver', { value: deliver });
})();
