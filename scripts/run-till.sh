#!/usr/bin/env bash
# Builds the till shell and starts it on the user's display.
#   bash scripts/run-till.sh                   on the display of this session
#   bash scripts/run-till.sh --virtual [FILE]  on a virtual display with a window manager; keeps
#                                              a screenshot in FILE (till.png; relative to the
#                                              folder it was started from) and stops the till
set -euo pipefail

virtual=no
if [ "${1:-}" = "--virtual" ]; then
  virtual=yes
  shot=$(realpath -m -- "${2:-till.png}")
elif [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
There is no display to open the till window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
To run it on a virtual display and keep a screenshot of it in till.png:
  bash scripts/run-till.sh --virtual till.png
MSG
  exit 1
fi

cd "$(dirname "$0")/.."
bash scripts/setup.sh till
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(bash scripts/build-jobs.sh)" --target vantrelo-till
program="$PWD/$build/src/vantrelo-till"
origin=$(sed -n 's/^vendor_origin:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "The till shows the vendor's hosted till page at $origin; where that cannot be reached, it shows the web engine's error page (\"Error resolving …\") and the title \"update check failed: …\"."

if [ "$virtual" = yes ]; then
  # A window manager as on a desktop; a window mapped before openbox has loaded its theme is never
  # managed. The screenshot is taken once the till window is up and its update check has ended
  # (the title no longer says it is checking), or after a minute, and a moment for painting.
  xvfb-run -a -s '-screen 0 1920x1080x24 -noreset' sh -c '
    openbox >/dev/null 2>&1 &
    tries=0
    until xprop -root _OB_THEME 2>/dev/null | grep -q " = " || [ "$tries" -ge 600 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    "$1" &
    till=$!
    tries=0
    until [ "$tries" -ge 600 ]; do
      window=$(xdotool search --onlyvisible --name "^Vantrelo Till" 2>/dev/null | head -1)
      if [ -n "$window" ] && ! xprop -id "$window" _NET_WM_NAME 2>/dev/null | grep -q "checking for updates"; then
        break
      fi
      sleep 0.1
      tries=$((tries + 1))
    done
    sleep 1
    import -window root "$2"
    taken=$?
    kill "$till"
    wait "$till" 2>/dev/null
    exit "$taken"' sh "$program" "$shot"
  echo "The till ran on a virtual display; its screenshot is $shot"
  exit 0
fi
exec "$program"
