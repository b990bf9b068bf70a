#!/usr/bin/env bash
# One fresh Wine prefix per test run: wine-prefix.sh start|stop PREFIX.
# start makes the prefix anew and keeps its wineserver running until stop ends it. Wine names the
# user's profile after USER; with TILL_WINE_WORK_DIR set, start also makes that folder.
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
case $action in
  start)
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # A persistent server serves every program of the run, so that each starts in a fraction of a
    # second. It and the prefix's services outlive this script, so they get none of its output
    # streams: whoever waits for those to close (CTest) would wait for the run's end.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot --init </dev/null >"$WINEPREFIX/boot.log" 2>&1
    if [ -n "${TILL_WINE_WORK_DIR:-}" ]; then mkdir -p "$TILL_WINE_WORK_DIR"; fi
    ;;
  stop)
    "$wineserver" -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-prefix.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
