#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the till shell needs.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev
  libbrotli-dev libzip-dev libidn2-dev libcups2-dev libboost-stacktrace-dev libboost-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev
  openssl minisign ghostscript cups cups-bsd cups-client cups-ipp-utils zip unzip
  xvfb xauth xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xdotool openbox
  dbus dbus-x11 iproute2 util-linux imagemagick python3 curl ca-certificates fontconfig fonts-dejavu-core
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null; then
      cat >&2 <<MSG
setup.sh: ${#missing[@]} Debian packages that the till shell needs are not installed, and
installing them needs root: this user is not root and there is no sudo on this machine.
Either run this command again as root, or let root install them once:
  apt-get update && apt-get install --no-install-recommends ${missing[*]}
MSG
      exit 1
    fi
    SUDO=(sudo)
  fi
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Some font packages change their folders after fontconfig's caches were built; a stale cache
  # makes every window program rescan the fonts under a lock, one after another.
  "${SUDO[@]}" fc-cache
fi
