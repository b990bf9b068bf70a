// The page's end of the shell's command channel. Runs in the top frame before any script of
// the page. The invoke key lives only inside this closure and leaves it only as a header of the
// command request; a call on the message road carries no key in the page's world (the bridge,
// in the shell's own world, adds it).
(() => {
  'use strict';
  // Every built-in used here is taken now, before any script of the page can replace it, and
  // later called without looking anything up on an object the page can reach: a method `m` of
  // a prototype becomes `m(self, ...args)`.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const getter = (prototype, name) => uncurry(Object.getOwnPropertyDescriptor(prototype, name).get);
  const hasOwn = uncurry(Object.prototype.hasOwnProperty);
  if (hasOwn(window, '__TILLSHELL__')) return;

  const KEY = '__TILLSHELL_INVOKE_KEY__';
  const COMMAND_URL = 'tillcmd://localhost/';
  const CALL_EVENT = 'tillshell-channel-call';
  const REPLY_EVENT = 'tillshell-channel-reply';
  const SERIALIZE = '__tillshellSerialize';

  const pageWindow = window;
  const pageDocument = document;
  const fetchNow = uncurry(fetch);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const warn = uncurry(console.warn);
  const pageConsole = console;
  const fillRandom = uncurry(Crypto.prototype.getRandomValues);
  const pageCrypto = crypto;
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const addListener = uncurry(EventTarget.prototype.addEventListener);
  const stopImmediate = uncurry(Event.prototype.stopImmediatePropagation);
  const detailOf = getter(CustomEvent.prototype, 'detail');
  const ChannelEvent = CustomEvent;
  const PromiseType = Promise;
  const then = uncurry(Promise.prototype.then);
  const responseText = uncurry(Response.prototype.text);
  const statusOf = getter(Response.prototype, 'status');
  const headersOf = getter(Response.prototype, 'headers');
  const headerValue = uncurry(Headers.prototype.get);
  const Bytes = Uint8Array;
  const copyInto = uncurry(Uint8Array.prototype.set);
  const lengthOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'length');
  const encodeUtf8 = uncurry(TextEncoder.prototype.encode);
  const utf8 = new TextEncoder();
  const push = uncurry(Array.prototype.push);
  const join = uncurry(Array.prototype.join);
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const Words = Uint32Array;
  const bytesFrom = Uint8Array.from.bind(Uint8Array);
  const Buffer = ArrayBuffer;
  const bufferOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'buffer');
  const byteOffsetOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'byteOffset');
  const byteLengthOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength');
  const MapType = Map;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const encodeName = encodeURIComponent;
  const toText = String;
  const lowerCase = uncurry(String.prototype.toLowerCase);
  const startsWith = uncurry(String.prototype.startsWith);
  const TypeErrorType = TypeError;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const entriesOf = Object.entries;
  const createObject = Object.create;

  // Objects of the channel's own have no prototype: nothing the page puts on Object.prototype
  // is ever looked up on them.
  function bare() {
    return createObject(null);
  }

  // id -> { run, once, partner }
  const callbacks = new MapType();
  const callbacksHas = uncurry(MapType.prototype.has);
  const callbacksGet = uncurry(MapType.prototype.get);
  const callbacksSet = uncurry(MapType.prototype.set);
  const callbacksDelete = uncurry(MapType.prototype.delete);

  function freshId() {
    const word = new Words(1);
    do fillRandom(pageCrypto, word); while (callbacksHas(callbacks, word[0]));
    return word[0];
  }

  function registerCallback(run, once = false) {
    const id = freshId();
    const entry = bare();
    entry.run = run;
    entry.once = !!once;
    entry.partner = undefined;
    callbacksSet(callbacks, id, entry);
    return id;
  }

  function unregisterCallback(id) {
    callbacksDelete(callbacks, id);
  }

  function runCallback(id, payload) {
    const entry = callbacksGet(callbacks, id);
    if (!entry) {
      warn(pageConsole, `[tillshell] a reply for callback ${id} found no callback (the page may have been reloaded); dropped`);
      return;
    }
    if (entry.once) {
      callbacksDelete(callbacks, id);
      if (entry.partner !== undefined) callbacksDelete(callbacks, entry.partner);
    }
    entry.run(payload);
  }

  // Where a byte array stood in a request's JSON: this text, a colon and the array's index.
  // Random per page, so that no text of the page's own is ever taken for one.
  const BYTES_MARK = (() => {
    const words = new Words(2);
    fillRandom(pageCrypto, words);
    return `tillshell-bytes-${words[0]}-${words[1]}`;
  })();

  // Maps, byte arrays and buffers become JSON at any depth; an object with the serialisation
  // hook becomes the hook's result. With `arrays`, each byte array or buffer is put there and
  // stands in the text as its mark; without, it is written as an array of numbers.
  function jsonText(value, arrays) {
    const replacer = (_key, item) => {
      if (item !== null && typeof item === 'object') {
        if (typeof item[SERIALIZE] === 'function') return item[SERIALIZE]();
        if (item instanceof MapType) return fromEntries(item);
        const bytes = item instanceof Bytes ? item : item instanceof Buffer ? new Bytes(item) : null;
        if (bytes && !arrays) return arrayFrom(bytes);
        if (bytes) return `${BYTES_MARK}:${push(arrays, bytes) - 1}`;
      }
      return item;
    };
    const text = stringify(value, replacer);
    return text === undefined ? 'null' : text;
  }

  // A request's JSON with every mark replaced by its bytes as an array of numbers.
  function withArrays(text, arrays) {
    const parts = [];
    let from = 0;
    for (;;) {
      const at = indexOf(text, `"${BYTES_MARK}:`, from);
      if (at < 0) break;
      const end = indexOf(text, '"', at + 1);
      push(parts, slice(text, from, at), stringify(arrayFrom(arrays[+slice(text, at + BYTES_MARK.length + 2, end)])));
      from = end + 1;
    }
    push(parts, slice(text, from));
    return join(parts, '');
  }

  // An array, buffer or typed array as the whole arguments is no object of named arguments.
  function isRaw(args) {
    return isArray(args) || args instanceof Buffer || isView(args);
  }

  function rawBytes(args) {
    if (args instanceof Buffer) return new Bytes(args);
    if (isView(args)) return new Bytes(bufferOf(args), byteOffsetOf(args), byteLengthOf(args));
    return bytesFrom(args);
  }

  // The page's extra headers, read before the key is anywhere near: whatever the page's own
  // values run while being read never reaches the request's header object.
  function extraHeaders(given) {
    const headers = bare();
    if (!given) return headers;
    const add = (name, value) => {
      headers[lowerCase(toText(name))] = toText(value);
    };
    if (isArray(given)) for (const [name, value] of given) add(name, value);
    else if (typeof given.forEach === 'function') given.forEach((value, name) => add(name, value));
    else for (const [name, value] of entriesOf(given)) add(name, value);
    const copy = bare();
    for (const name in headers) copy[name] = headers[name];
    return copy;
  }

  // The call's arguments, encoded once: the request's body, and `json()` for the message road.
  // An array or buffer as the whole arguments is the body itself. Byte arrays and buffers inside
  // the arguments follow the JSON as they are, each with its mark in the JSON (`sizes` tells the
  // shell where each part ends): bytes travel as bytes, never as numbers written out.
  function encodeArguments(args) {
    const call = bare();
    if (isRaw(args)) {
      call.type = 'application/octet-stream';
      call.body = rawBytes(args);
      call.json = () => (isArray(args) ? jsonText(args) : jsonText(arrayFrom(call.body)));
      return call;
    }
    const arrays = [];
    const text = jsonText(args, arrays);
    call.json = () => (arrays.length ? withArrays(text, arrays) : text);
    if (!arrays.length) {
      call.type = 'application/json';
      call.body = text;
      return call;
    }
    const json = encodeUtf8(utf8, text);
    const sizes = [lengthOf(json), BYTES_MARK];
    let total = lengthOf(json);
    for (let i = 0; i < arrays.length; i++) {
      push(sizes, lengthOf(arrays[i]));
      total += lengthOf(arrays[i]);
    }
    const body = new Bytes(total);
    copyInto(body, json, 0);
    let offset = lengthOf(json);
    for (let i = 0; i < arrays.length; i++) {
      copyInto(body, arrays[i], offset);
      offset += lengthOf(arrays[i]);
    }
    call.type = 'application/vnd.tillshell.call';
    call.body = body;
    call.sizes = join(sizes, ' ');
    return call;
  }

  let messagesOnly = false;

  // Replies of the message road arrive from the bridge as events on the document.
  function receiveReply(event) {
    stopImmediate(event);
    const detail = detailOf(event);
    if (typeof detail !== 'string') return;
    let message;
    try {
      message = parse(detail);
    } catch (_) {
      return;
    }
    runCallback(message.id, message.payload);
  }

  function listenForReplies() {
    // The same listener twice is one listener; after the page has dropped it (document.open()),
    // this puts it back before the call whose reply it must hear.
    addListener(pageWindow, REPLY_EVENT, receiveReply, true);
  }

  function sendMessage(cmd, encoded, ok, err) {
    listenForReplies();
    const init = bare();
    init.detail = `{"cmd":${stringify(cmd)},"args":${encoded.json()},"ok":${ok},"err":${err}}`;
    dispatch(pageDocument, new ChannelEvent(CALL_EVENT, init));
  }

  function answerOf(response, ok, err) {
    return then(responseText(response), (text) => {
      let value = text;
      if (startsWith(headerValue(headersOf(response), 'content-type') || '', 'application/json')) {
        try {
          value = parse(text);
        } catch (_) {
          // not JSON after all: the text itself
        }
      }
      runCallback(statusOf(response) === 200 ? ok : err, value);
    });
  }

  function sendRequest(cmd, encoded, ok, err, options) {
    const headers = extraHeaders(options && options.headers);
    headers['content-type'] = encoded.type;
    if (encoded.sizes) headers['tillshell-bytes'] = encoded.sizes;
    headers['tillshell-key'] = KEY;
    headers['tillshell-ok'] = toText(ok);
    headers['tillshell-err'] = toText(err);
    const init = bare();
    init.method = 'POST';
    init.headers = headers;
    init.body = encoded.body;
    then(
      fetchNow(pageWindow, COMMAND_URL + encodeName(cmd), init),
      (response) => answerOf(response, ok, err),
      () => {
        if (!messagesOnly) {
          messagesOnly = true;
          warn(pageConsole, '[tillshell] the command request failed; this page now sends its commands over the message channel');
        }
        sendMessage(cmd, encoded, ok, err);
      },
    );
  }

  function invoke(cmd, args = {}, options) {
    return new PromiseType((resolve, reject) => {
      if (typeof cmd !== 'string') throw new TypeErrorType('the command name must be a string');
      const encoded = encodeArguments(args); // an argument that cannot be sent rejects here
      const ok = registerCallback(resolve, true);
      const err = registerCallback(reject, true);
      callbacksGet(callbacks, ok).partner = err;
      callbacksGet(callbacks, err).partner = ok;
      if (messagesOnly) sendMessage(cmd, encoded, ok, err);
      else sendRequest(cmd, encoded, ok, err, options);
    });
  }

  listenForReplies();

  defineProperty(pageWindow, '__TILLSHELL_INTERNALS__', {
    value: freeze({ invoke, registerCallback, unregisterCallback, SERIALIZE }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  defineProperty(pageWindow, '__TILLSHELL__', { value: true, writable: false, configurable: false, enumerable: true });
})();
