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
  const Words = Uint32Array;
  const bytesFrom = Uint8Array.from.bind(Uint8Array);
  const Buffer = ArrayBuffer;
  const bufferOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'buffer');
  const byteOffsetOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'byteOffset');
  const byteLengthOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength');
  const dataViewBuffer = getter(DataView.prototype, 'buffer');
  const dataViewOffset = getter(DataView.prototype, 'byteOffset');
  const dataViewLength = getter(DataView.prototype, 'byteLength');
  const fromCharCode = String.fromCharCode;
  const applyFunction = Reflect.apply;
  const encodeBase64 = uncurry(btoa);
  const minimum = Math.min;
  const MapType = Map;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const fromEntries = Object.fromEntries;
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

  // Random words drawn a batch at a time: two per call.
  const randomWords = new Words(256);
  let nextWord = randomWords.length;

  function freshId() {
    let id;
    do {
      if (nextWord === randomWords.length) {
        fillRandom(pageCrypto, randomWords);
        nextWord = 0;
      }
      id = randomWords[nextWord++];
    } while (callbacksHas(callbacks, id));
    return id;
  }

  function addCallback(run, once, partner) {
    const id = freshId();
    const entry = bare();
    entry.run = run;
    entry.once = once;
    entry.partner = partner;
    callbacksSet(callbacks, id, entry);
    return id;
  }

  function registerCallback(run, once = false) {
    return addCallback(run, !!once, undefined);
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

  // The values of a JSON text counted in the order in which they begin, with every byte array
  // or buffer written as null and kept aside with the count of its place: a list of parts, out
  // of band, never a text inside the JSON that could be taken for something else. Maps become
  // objects of their entries, and an object with the serialisation hook the hook's result.
  function jsonText(value, parts) {
    let count = 0;
    function replacer(_key, item) {
      if (item !== null && typeof item === 'object') {
        if (typeof item[SERIALIZE] === 'function') {
          item = item[SERIALIZE]();
        } else if (item instanceof MapType) {
          item = fromEntries(item);
        } else if (item instanceof Bytes || item instanceof Buffer) {
          addPart(parts, count, item instanceof Bytes ? item : new Bytes(item));
          item = null;
        }
      }
      // What the text holds in this place: nothing for a member whose value JSON cannot write
      // (undefined, a function, a symbol), null for such an array element.
      const type = typeof item;
      if (item === null || (type !== 'undefined' && type !== 'function' && type !== 'symbol') || isArray(this)) {
        count++;
      }
      return item;
    }
    const text = stringify(value, replacer);
    return text === undefined ? 'null' : text;
  }

  // Parts are kept in objects without a prototype: no setter of the page's sees them go in.
  function newParts() {
    const parts = bare();
    parts.count = 0;
    parts.size = 0;
    parts.list = bare();
    parts.positions = '';
    return parts;
  }

  function addPart(parts, position, bytes) {
    parts.list[parts.count] = bytes;
    parts.positions += `${parts.count ? ' ' : ''}${position}:${lengthOf(bytes)}`;
    parts.count++;
    parts.size += lengthOf(bytes);
  }

  // An array, buffer or typed array as the whole arguments is no object of named arguments.
  function isRaw(args) {
    return isArray(args) || args instanceof Buffer || isView(args);
  }

  // The bytes of an array or buffer given as the whole arguments, copied.
  function rawBytes(args) {
    if (isArray(args)) return bytesFrom(args);
    let view;
    if (args instanceof Buffer) view = new Bytes(args);
    else if (isDataView(args)) view = new Bytes(dataViewBuffer(args), dataViewOffset(args), dataViewLength(args));
    else view = new Bytes(bufferOf(args), byteOffsetOf(args), byteLengthOf(args));
    const copy = new Bytes(lengthOf(view));
    copyInto(copy, view, 0);
    return copy;
  }

  function isDataView(value) {
    try {
      dataViewLength(value);
      return true;
    } catch (_) {
      return false;
    }
  }

  // Bytes as base64, for a message.
  function base64(bytes) {
    const length = lengthOf(bytes);
    let text = '';
    for (let at = 0; at < length; at += 32768) {
      const piece = new Bytes(bufferOf(bytes), byteOffsetOf(bytes) + at, minimum(32768, length - at));
      text += applyFunction(fromCharCode, undefined, piece);
    }
    return encodeBase64(pageWindow, text);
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

  // The call, taken once, when invoke() is called: what either road sends is made from this
  // alone, never from the page's values again. Byte arrays and buffers inside the arguments are
  // copied once, into the request's body, and travel as they are (see channel.h for the
  // format); an array or buffer as the whole arguments is the body itself.
  function encodeCall(cmd, args) {
    const call = bare();
    // A name that is no text (one with a lone surrogate) throws here; the message road refuses it.
    if (!messagesOnly) call.url = COMMAND_URL + encodeName(cmd);
    call.name = stringify(cmd);
    const parts = newParts();
    if (isRaw(args)) {
      const bytes = rawBytes(args);
      addPart(parts, 0, bytes);
      call.json = 'null';
      call.type = 'application/octet-stream';
      call.body = bytes;
    } else {
      call.json = jsonText(args, parts);
      if (!parts.count) {
        call.type = 'application/json';
        call.body = call.json;
      } else {
        const json = encodeUtf8(utf8, call.json);
        const body = new Bytes(parts.size + lengthOf(json));
        let offset = 0;
        for (let i = 0; i < parts.count; i++) {
          const part = parts.list[i];
          copyInto(body, part, offset);
          parts.list[i] = new Bytes(bufferOf(body), offset, lengthOf(part));  // the copy, for a message
          offset += lengthOf(part);
        }
        copyInto(body, json, offset);
        call.type = 'application/vnd.tillshell.call';
        call.body = body;
        call.parts = `${lengthOf(json)} ${parts.positions}`;
      }
    }
    call.byteParts = parts;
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

  function sendMessage(call, ok, err) {
    listenForReplies();
    const parts = call.byteParts;
    let detail = `${ok} ${err}\n${call.name}\n${parts.positions}\n${call.json}`;
    for (let i = 0; i < parts.count; i++) detail += `\n${base64(parts.list[i])}`;
    const init = bare();
    init.detail = detail;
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

  function sendRequest(call, ok, err, options) {
    const headers = extraHeaders(options && options.headers);
    headers['content-type'] = call.type;
    if (call.parts) headers['tillshell-parts'] = call.parts;
    headers['tillshell-key'] = KEY;
    headers['tillshell-ok'] = toText(ok);
    headers['tillshell-err'] = toText(err);
    const init = bare();
    init.method = 'POST';
    init.headers = headers;
    init.body = call.body;
    then(
      fetchNow(pageWindow, call.url, init),
      (response) => answerOf(response, ok, err),
      () => {
        if (!messagesOnly) {
          messagesOnly = true;
          warn(pageConsole, '[tillshell] the command request failed; this page now sends its commands over the message channel');
        }
        sendMessage(call, ok, err);
      },
    );
  }

  function invoke(cmd, args = {}, options) {
    return new PromiseType((resolve, reject) => {
      if (typeof cmd !== 'string') throw new TypeErrorType('the command name must be a string');
      const call = encodeCall(cmd, args); // arguments that cannot be sent reject here
      const ok = addCallback(resolve, true, undefined);
      const err = addCallback(reject, true, ok);
      callbacksGet(callbacks, ok).partner = err;
      if (messagesOnly) sendMessage(call, ok, err);
      else sendRequest(call, ok, err, options);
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
