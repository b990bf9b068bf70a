// The shell's script interface for pages: window.tillshell. Runs after the channel's own page
// script, before any script of the page.
(() => {
  'use strict';
  const internals = window.__TILLSHELL_INTERNALS__;
  if (!internals || Object.prototype.hasOwnProperty.call(window, 'tillshell')) return;

  let mockedInvoke = null;

  function invoke(cmd, args = {}, options) {
    if (mockedInvoke) return Promise.resolve().then(() => mockedInvoke(cmd, args, options));
    return internals.invoke(cmd, args, options);
  }

  const call = (group, command, args) => invoke(`plugin:${group}|${command}`, args);
  const camel = (name) => name.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());

  // A group whose functions each send the command of the same name (in snake case).
  function commandGroup(group, commands) {
    const functions = {};
    for (const command of commands) functions[camel(command)] = (args = {}) => call(group, command, args);
    return Object.freeze(functions);
  }

  const core = Object.freeze({
    invoke,
    registerCallback: internals.registerCallback,
    SERIALIZE: internals.SERIALIZE,
    isTillshell: () => window.__TILLSHELL__ === true,
  });

  const app = Object.freeze({
    version: () => call('app', 'version', {}),
    name: () => call('app', 'name', {}),
    identifier: () => call('app', 'identifier', {}),
    shellVersion: () => call('app', 'tillshell_version', {}),
    supportsMultipleWindows: () => call('app', 'supports_multiple_windows', {}),
  });

  // Sizes and positions in logical or physical pixels; they travel as { width, height } or { x, y }.
  class LogicalSize {
    constructor(width, height) {
      this.width = width;
      this.height = height;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(Math.round(this.width * scaleFactor), Math.round(this.height * scaleFactor));
    }
    [internals.SERIALIZE]() {
      return { width: this.width, height: this.height };
    }
  }
  class PhysicalSize {
    constructor(width, height) {
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
    [internals.SERIALIZE]() {
      return { width: this.width, height: this.height };
    }
  }
  class LogicalPosition {
    constructor(x, y) {
      this.x = x;
      this.y = y;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(Math.round(this.x * scaleFactor), Math.round(this.y * scaleFactor));
    }
    [internals.SERIALIZE]() {
      return { x: this.x, y: this.y };
    }
  }
  class PhysicalPosition {
    constructor(x, y) {
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
    [internals.SERIALIZE]() {
      return { x: this.x, y: this.y };
    }
  }
  const dpi = Object.freeze({ LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition });

  // Events between the shell's pages. A listener lives until it is removed or its page goes.
  async function listen(eventName, handler) {
    const handlerId = internals.registerCallback((event) => handler(event), false);
    let eventId;
    try {
      eventId = await call('event', 'listen', { event: eventName, handler: handlerId });
    } catch (error) {
      internals.unregisterCallback(handlerId);
      throw error;
    }
    return async () => {
      internals.unregisterCallback(handlerId);
      await call('event', 'unlisten', { event: eventName, eventId });
    };
  }
  async function once(eventName, handler) {
    let stop = null;
    let fired = false;
    stop = await listen(eventName, (event) => {
      if (fired) return;
      fired = true;
      if (stop) stop();
      handler(event);
    });
    if (fired) stop();
    return stop;
  }
  const event = Object.freeze({
    listen,
    once,
    emit: (eventName, payload) => call('event', 'emit', { event: eventName, payload }),
    emitTo: (target, eventName, payload) => call('event', 'emit_to', { target, event: eventName, payload }),
  });

  const path = Object.freeze({
    basename: (p, ext) => call('path', 'basename', { path: p, ext }),
    dirname: (p) => call('path', 'dirname', { path: p }),
    extname: (p) => call('path', 'extname', { path: p }),
    isAbsolute: (p) => call('path', 'is_absolute', { path: p }),
    join: (...paths) => call('path', 'join', { paths }),
    normalize: (p) => call('path', 'normalize', { path: p }),
    resolve: (...paths) => call('path', 'resolve', { paths }),
    resolveDirectory: (directory, p) => call('path', 'resolve_directory', { directory, path: p }),
  });

  // A window by label; without a label, the window of the calling page.
  class WindowRef {
    constructor(label) {
      this.label = label;
    }
    query(command, args = {}) {
      return call('window', command, this.label === undefined ? args : { ...args, label: this.label });
    }
  }
  const windowQueries = [
    'scale_factor', 'inner_position', 'outer_position', 'inner_size', 'outer_size', 'is_fullscreen',
    'is_minimized', 'is_maximized', 'is_focused', 'is_decorated', 'is_resizable', 'is_maximizable',
    'is_minimizable', 'is_closable', 'is_visible', 'is_enabled', 'is_always_on_top', 'title', 'theme',
    'current_monitor',
  ];
  for (const command of windowQueries) {
    WindowRef.prototype[camel(command)] = function () {
      return this.query(command);
    };
  }
  WindowRef.prototype.toggleMaximize = function () {
    return this.query('internal_toggle_maximize');
  };
  WindowRef.prototype.close = function () {
    return this.query('close');
  };

  const windowApi = Object.freeze({
    current: () => new WindowRef(undefined),
    byLabel: (label) => new WindowRef(label),
    all: async () => (await call('window', 'get_all_windows', {})).map((label) => new WindowRef(label)),
    primaryMonitor: () => call('window', 'primary_monitor', {}),
    availableMonitors: () => call('window', 'available_monitors', {}),
    monitorFromPoint: (x, y) => call('window', 'monitor_from_point', { x, y }),
    cursorPosition: () => call('window', 'cursor_position', {}),
  });

  class WebviewRef {
    constructor(label) {
      this.label = label;
    }
    position() {
      return call('webview', 'webview_position', this.label === undefined ? {} : { label: this.label });
    }
    size() {
      return call('webview', 'webview_size', this.label === undefined ? {} : { label: this.label });
    }
  }
  const webview = Object.freeze({
    current: () => new WebviewRef(undefined),
    all: async () =>
      (await call('webview', 'get_all_webviews', {})).map((view) => new WebviewRef(view.label)),
  });

  // A window together with the web view it holds (one web view a window).
  class WebviewWindowRef extends WindowRef {
    webviewPosition() {
      return new WebviewRef(this.label).position();
    }
    webviewSize() {
      return new WebviewRef(this.label).size();
    }
  }
  const webviewWindow = Object.freeze({
    current: () => new WebviewWindowRef(undefined),
    byLabel: (label) => new WebviewWindowRef(label),
  });

  const image = commandGroup('image', ['new', 'from_bytes', 'from_path', 'rgba', 'size']);
  const menu = commandGroup('menu', [
    'new', 'append', 'prepend', 'insert', 'remove', 'remove_at', 'items', 'get', 'popup', 'create_default',
    'set_as_app_menu', 'set_as_window_menu', 'text', 'set_text', 'is_enabled', 'set_enabled',
    'set_accelerator', 'set_as_windows_menu_for_nsapp', 'set_as_help_menu_for_nsapp', 'is_checked',
    'set_checked', 'set_icon',
  ]);
  const tray = commandGroup('tray', [
    'new', 'get_by_id', 'remove_by_id', 'set_icon', 'set_menu', 'set_tooltip', 'set_title', 'set_visible',
    'set_temp_dir_path', 'set_icon_as_template', 'set_icon_with_as_template', 'set_show_menu_on_left_click',
  ]);

  // For a page's own tests: answer its calls without the shell.
  const mocks = Object.freeze({
    answerWith(handler) {
      mockedInvoke = handler;
    },
    stop() {
      mockedInvoke = null;
    },
  });

  Object.defineProperty(window, 'tillshell', {
    value: {
      app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow, window: windowApi,
    },
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
