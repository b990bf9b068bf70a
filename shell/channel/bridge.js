// The bridge between the top frame's page script and the shell's message handler. Runs in the
// shell's own script world of the top frame only: neither the page's code nor any sub-frame can
// reach the handler except through call events on this document, and none of them can reach
// this world's built-ins or the invoke key, which the bridge puts before every message, with
// the document's origin.
(() => {
  'use strict';
  const KEY = '__TILLSHELL_INVOKE_KEY__';
  const CALL_EVENT = 'tillshell-channel-call';
  const REPLY_EVENT = 'tillshell-channel-reply';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tillshell;
  if (!handler) return;

  window.addEventListener(
    CALL_EVENT,
    (event) => {
      event.stopImmediatePropagation();
      if (event.target !== document || typeof event.detail !== 'string') return;
      // The document's origin as this world reads it: the page's code cannot change what it
      // reads here, and a sandboxed document's is "null" whatever its address.
      // A reply-capable handler answers here; otherwise the shell runs deliver itself.
      const answer = handler.postMessage(`${KEY}${window.origin}\n${event.detail}`);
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
