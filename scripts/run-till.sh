#!/usr/bin/env bash
# Builds the till shell and starts it on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
There is no display to open the till window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
To see it on a virtual display and keep a screenshot:
  xvfb-run -a -s '-screen 0 1920x1080x24' sh -c '$build/src/vantrelo-till & sleep 8; import -window root till.png; kill %1'
MSG
  exit 1
fi
exec "$build/src/vantrelo-till"
