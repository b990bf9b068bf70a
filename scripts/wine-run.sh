#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's prefix: wine-run.sh PROGRAM.exe [ARGS...].
# WINEPREFIX names the prefix (made by wine-prefix.sh start); the program's exit code is returned.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix of this test run}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
exec "$wine" "$@"
