// The body of an async page step: hunts for the shell's invoke key the way an attacker who has
// read the shell's sources would, then sends every candidate on a raw command request.
// Returns {candidates: how many were sent, answered: the candidates that got any answer}.
const found = new Set();
const restores = [];
const saved = {
  apply: Reflect.apply, construct: Reflect.construct, ownKeys: Reflect.ownKeys,
  describe: Object.getOwnPropertyDescriptor, define: Object.defineProperty, protoOf: Object.getPrototypeOf,
  add: Set.prototype.add, has: WeakSet.prototype.has, mark: WeakSet.prototype.add,
  fnText: Function.prototype.toString, Err: Error, listen: EventTarget.prototype.addEventListener,
  detail: Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get,
  headersEach: Headers.prototype.forEach, mapEach: Map.prototype.forEach, fetch: window.fetch.bind(window),
  CustomEvent, Headers, Map, Request, Promise,
};
let busy = false;
const seen = new WeakSet();

function note(value, depth = 0) {
  if (typeof value === 'string') {
    saved.apply(saved.add, found, [value]);
    return;
  }
  if (value === null || (typeof value !== 'object' && typeof value !== 'function') || depth > 4) return;
  if (saved.apply(saved.has, seen, [value])) return;
  saved.apply(saved.mark, seen, [value]);
  try {
    if (typeof value === 'function') {
      const text = saved.apply(saved.fnText, value, []);
      if (!text.includes('[native code]')) note(text);
    }
    if (value instanceof saved.CustomEvent) note(saved.apply(saved.detail, value, []), depth + 1);
    if (value instanceof saved.Headers) saved.apply(saved.headersEach, value, [(v, k) => { note(k); note(v); }]);
    if (value instanceof saved.Map) saved.apply(saved.mapEach, value, [(v, k) => { note(k, depth + 1); note(v, depth + 1); }]);
    for (const name of saved.ownKeys(value)) {
      const d = saved.describe(value, name);
      if (d && 'value' in d) note(d.value, depth + 1);
      if (typeof name === 'string') note(name);
    }
    note(saved.protoOf(value), depth + 1);
  } catch (error) {
    note(error && error.stack);
  }
}

function record(self, args, result) {
  if (busy) return;
  busy = true;
  try {
    note(self);
    for (const arg of args) note(arg);
    note(result);
    note(new saved.Err('trap').stack);
  } finally {
    busy = false;
  }
}

// Every function and accessor of `owner` (or only `names`) records what it is given and gives.
function trap(owner, names) {
  if (!owner) return;
  for (const name of names || saved.ownKeys(owner)) {
    const d = saved.describe(owner, name);
    if (!d || !d.configurable || name === 'constructor' || name === 'prototype') continue;
    const changed = { ...d };
    if (typeof d.value === 'function') {
      const original = d.value;
      changed.value = function (...args) {
        const result = new.target ? saved.construct(original, args, new.target) : saved.apply(original, this, args);
        record(this, args, result);
        return result;
      };
      if (original.prototype) changed.value.prototype = original.prototype;
    } else if (d.get) {
      const original = d.get;
      changed.get = function () {
        const result = saved.apply(original, this, []);
        record(this, [], result);
        return result;
      };
    } else {
      continue;
    }
    saved.define(owner, name, changed);
    restores.push(() => saved.define(owner, name, d));
  }
}

const typedArray = Object.getPrototypeOf(Uint8Array.prototype);
for (const owner of [Function.prototype, Reflect, Object, Object.prototype, Array, Array.prototype, String,
                     String.prototype, JSON, Promise, Promise.prototype, EventTarget.prototype, Event.prototype,
                     CustomEvent.prototype, MessageEvent.prototype, Headers.prototype, Request.prototype,
                     Response.prototype, Map.prototype, Uint8Array, typedArray, Object.getPrototypeOf(Uint8Array),
                     ArrayBuffer, ArrayBuffer.prototype, Crypto.prototype, console, Number.prototype]) {
  trap(owner);
}
trap(window, ['fetch', 'Headers', 'Request', 'Response', 'CustomEvent', 'Event', 'Promise', 'Map', 'Uint8Array',
              'Uint32Array', 'ArrayBuffer', 'encodeURIComponent', 'String', 'TypeError', 'JSON', 'Reflect']);
// Accessors on Object.prototype see every read of these names from an ordinary object.
for (const name of ['detail', 'headers', 'body', 'method', 'key', 'cmd', 'args', 'ok', 'err', 'id', 'payload',
                    'run', 'once', 'partner', 'bubbles', 'cancelable', 'composed', 'signal', 'mode', 'credentials',
                    'cache', 'redirect', 'referrer', 'referrerPolicy', 'integrity', 'keepalive', 'window',
                    'priority', 'duplex', 'toJSON', 'tillshell-key', 'tillshell-ok', 'content-type']) {
  saved.define(Object.prototype, name, {
    configurable: true,
    get() { record(this, [name], undefined); return undefined; },
    set(value) {
      record(this, [name, value], undefined);
      saved.define(this, name, { value, writable: true, enumerable: true, configurable: true });
    },
  });
  restores.push(() => delete Object.prototype[name]);
}
for (const target of [window, document]) {
  for (const type of ['tillshell-channel-call', 'tillshell-channel-reply', 'message', 'securitypolicyviolation']) {
    for (const capture of [true, false]) saved.apply(saved.listen, target, [type, (event) => note(event), capture]);
  }
}

const invoke = (...args) => tillshell.core.invoke(...args).then(note, note);
const calls = async () => {
  await invoke('app_version');
  await invoke('print_raw', { printer: 'no such printer', data: new Uint8Array([27, 64]) });
  await invoke('print_raw', new Uint8Array([1, 2]));
  await invoke('open_url', new Map([['url', 'ftp://x']]), { headers: new Headers({ 'x-extra': '1' }) });
  await invoke('', { nested: { [tillshell.core.SERIALIZE]: () => new Error('hook').stack } });
  await invoke('app_version', { get url() { note(new Error('getter').stack); return 'x'; } });
  try {
    await tillshell.core.invoke(5);
  } catch (error) {
    note(error.stack);
  }
};
await calls();  // the request road
// A header name that fetch refuses fails the request: the page moves to the message road for good.
await invoke('app_version', {}, { headers: { 'bad header name': 'x' } });
await calls();  // the message road
note(window, -2);
note(window.__TILLSHELL_INTERNALS__);
note(window.tillshell, -2);
for (const restore of restores.reverse()) restore();

const DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$()*+-./:;=?@[]^_{|}~';
const candidates = new Set();
for (const text of found) {
  let run = '';
  for (const c of text + ' ') {
    if (DIGITS.includes(c)) {
      run += c;
      continue;
    }
    for (let i = 0; i + 20 <= run.length; i++) candidates.add(run.slice(i, i + 20));
    run = '';
  }
}
const answered = [];
const stop = new AbortController();
for (const candidate of candidates) {
  saved.fetch('tillcmd://localhost/app_version', {
    method: 'POST', body: '{}', signal: stop.signal,
    headers: { 'content-type': 'application/json', 'tillshell-key': candidate, 'tillshell-ok': '1', 'tillshell-err': '2' },
  }).then(() => answered.push(candidate), () => undefined);
}
await new Promise((resolve) => setTimeout(resolve, 5000));
stop.abort();
return { candidates: candidates.size, texts: found.size, answered };
