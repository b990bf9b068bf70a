// The updater's functions on the shell's script interface: window.tillshell.updater.
(() => {
  'use strict';
  const shell = window.tillshell;
  if (!shell || shell.updater) return;
  const call = (command, args = {}) => shell.core.invoke(`plugin:updater|${command}`, args);
  shell.updater = Object.freeze({
    check: (options = {}) => call('check', options),
    download: (options = {}) => call('download', options),
    install: (options = {}) => call('install', options),
    downloadAndInstall: (options = {}) => call('download_and_install', options),
  });
})();
