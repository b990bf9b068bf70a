// The page's end of the shell's command channel. Runs in the top frame before any script of
// the page; the invoke key lives only inside this closure.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TILLSHELL__')) return;

  const KEY = '__TILLSHELL_INVOKE_KEY__';
  const COMMAND_URL = 'tillcmd://localhost/';
  const CALL_EVENT = 'tillshell-channel-call';
  const REPLY_EVENT = 'tillshell-channel-reply';
  const SERIALIZE = '__tillshellSerialize';

  // Taken now, before the page's own code can replace them.
  const fetchNow = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const warn = console.warn.bind(console);
  const fillRandom = crypto.getRandomValues.bind(crypto);
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const stopImmediate = Event.prototype.stopImmediatePropagation;
  const ChannelEvent = CustomEvent;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const MapType = Map;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const encodeName = encodeURIComponent;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const entriesOf = Object.entries;
  const createObject = Object.create;
  const pageDocument = document;

  // id -> { run, once, partner }
  const callbacks = new MapType();
  const callbacksHas = MapType.prototype.has;
  const callbacksGet = MapType.prototype.get;
  const callbacksSet = MapType.prototype.set;
  const callbacksDelete = MapType.prototype.delete;

  function freshId() {
    const word = new Uint32Array(1);
    do fillRandom(word); while (callbacksHas.call(callbacks, word[0]));
    return word[0];
  }

  function registerCallback(run, once = false) {
    const id = freshId();
    callbacksSet.call(callbacks, id, { run, once: !!once, partner: undefined });
    return id;
  }

  function unregisterCallback(id) {
    callbacksDelete.call(callbacks, id);
  }

  function runCallback(id, payload) {
    const entry = callbacksGet.call(callbacks, id);
    if (!entry) {
      warn(`[tillshell] a reply for callback ${id} found no callback (the page may have been reloaded); dropped`);
      return;
    }
    if (entry.once) {
      callbacksDelete.call(callbacks, id);
      if (entry.partner !== undefined) callbacksDelete.call(callbacks, entry.partner);
    }
    entry.run(payload);
  }

  // Maps, byte arrays and buffers become JSON at any depth; an object with the serialisation
  // hook becomes the hook's result.
  function replacer(_key, value) {
    if (value !== null && typeof value === 'object') {
      if (typeof value[SERIALIZE] === 'function') return value[SERIALIZE]();
      if (value instanceof MapType) return fromEntries(value);
      if (value instanceof Bytes) return arrayFrom(value);
      if (value instanceof Buffer) return arrayFrom(new Bytes(value));
    }
    return value;
  }

  function jsonText(value) {
    const text = stringify(value, replacer);
    return text === undefined ? 'null' : text;
  }

  // An array, buffer or typed array as the whole arguments is no object of named arguments.
  function isRaw(args) {
    return isArray(args) || args instanceof Buffer || isView(args);
  }

  function rawBytes(args) {
    if (args instanceof Buffer) return new Bytes(args);
    if (isView(args)) return new Bytes(args.buffer, args.byteOffset, args.byteLength);
    return Bytes.from(args);
  }

  // Objects that carry the key have no prototype: an accessor that the page puts on
  // Object.prototype never sees them.
  function bare() {
    return createObject(null);
  }

  function extraHeaders(given) {
    const headers = bare();
    if (!given) return headers;
    const add = (name, value) => {
      headers[String(name).toLowerCase()] = String(value);
    };
    if (isArray(given)) for (const [name, value] of given) add(name, value);
    else if (typeof given.forEach === 'function') given.forEach((value, name) => add(name, value));
    else for (const [name, value] of entriesOf(given)) add(name, value);
    return headers;
  }

  // The call's arguments, encoded once for both roads: `json` for the message road (an array or
  // buffer as a JSON array) and `bytes` for an array or buffer on the request road.
  function encodeArguments(args) {
    if (!isRaw(args)) return { json: jsonText(args), bytes: null };
    const bytes = rawBytes(args);
    return { json: isArray(args) ? jsonText(args) : jsonText(arrayFrom(bytes)), bytes };
  }

  let messagesOnly = false;

  function sendMessage(cmd, encoded, ok, err) {
    // Written by hand so that no hook of the page's values runs while the key is in reach.
    const init = bare();
    init.detail = `{"cmd":${stringify(cmd)},"args":${encoded.json},"ok":${ok},"err":${err},"key":"${KEY}"}`;
    dispatch.call(pageDocument, new ChannelEvent(CALL_EVENT, init));
  }

  function sendRequest(cmd, encoded, ok, err, options) {
    const headers = extraHeaders(options && options.headers);
    headers['content-type'] = encoded.bytes ? 'application/octet-stream' : 'application/json';
    headers['tillshell-key'] = KEY;
    headers['tillshell-ok'] = String(ok);
    headers['tillshell-err'] = String(err);
    const init = bare();
    init.method = 'POST';
    init.headers = headers;
    init.body = encoded.bytes || encoded.json;
    fetchNow(COMMAND_URL + encodeName(cmd), init).then(
      (response) =>
        response.text().then((text) => {
          let value = text;
          if ((response.headers.get('content-type') || '').startsWith('application/json')) {
            try {
              value = parse(text);
            } catch (_) {
              // not JSON after all: the text itself
            }
          }
          runCallback(response.status === 200 ? ok : err, value);
        }),
      () => {
        if (!messagesOnly) {
          messagesOnly = true;
          warn('[tillshell] the command request failed; this page now sends its commands over the message channel');
        }
        sendMessage(cmd, encoded, ok, err);
      },
    );
  }

  function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string') throw new TypeError('the command name must be a string');
      const encoded = encodeArguments(args); // an argument that cannot be sent rejects here
      const ok = registerCallback(resolve, true);
      const err = registerCallback(reject, true);
      callbacksGet.call(callbacks, ok).partner = err;
      callbacksGet.call(callbacks, err).partner = ok;
      if (messagesOnly) sendMessage(cmd, encoded, ok, err);
      else sendRequest(cmd, encoded, ok, err, options);
    });
  }

  // Replies of the message road arrive from the bridge as events on the document.
  addListener.call(
    window,
    REPLY_EVENT,
    (event) => {
      stopImmediate.call(event);
      if (typeof event.detail !== 'string') return;
      let message;
      try {
        message = parse(event.detail);
      } catch (_) {
        return;
      }
      runCallback(message.id, message.payload);
    },
    true,
  );

  defineProperty(window, '__TILLSHELL_INTERNALS__', {
    value: freeze({ invoke, registerCallback, unregisterCallback, SERIALIZE }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  defineProperty(window, '__TILLSHELL__', { value: true, writable: false, configurable: false, enumerable: true });
})();
