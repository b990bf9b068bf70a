#!/usr/bin/env bash
# Builds the till shell and starts it on the user's display.
#   bash scripts/run-till.sh                   on the display of this session
#   bash scripts/run-till.sh --virtual [FILE]  on a virtual display with a window manager; keeps
#                                              a screenshot in FILE (till.png) and stops the till
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel --target vantrelo-till
program="$PWD/$build/src/vantrelo-till"

if [ "${1:-}" = "--virtual" ]; then
  shot=$(realpath -m "${2:-till.png}")
  # Without a window manager the window could not be maximized; give the page time to load.
  xvfb-run -a -s '-screen 0 1920x1080x24 -noreset' sh -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    "$1" &
    till=$!
    sleep 8
    import -window root "$2"
    kill "$till"
    wait "$till" 2>/dev/null
    exit 0' sh "$program" "$shot"
  echo "The till ran on a virtual display; its screenshot is $shot"
  exit 0
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
There is no display to open the till window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
To run it on a virtual display and keep a screenshot of it in till.png:
  bash scripts/run-till.sh --virtual till.png
MSG
  exit 1
fi
exec "$program"
