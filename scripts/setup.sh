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
  xvfb xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xdotool openbox
  dbus dbus-x11 iproute2 util-linux imagemagick python3 curl ca-certificates fonts-dejavu-core
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
