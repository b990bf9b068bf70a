#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the till shell needs, for
# Linux and for the Windows build (MinGW-w64, Wine, and what building Debian's source packages
# of the Windows libraries takes), and makes those source packages reachable.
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
  g++-mingw-w64-x86-64-posix wine64 dpkg-dev autoconf automake libtool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
need_sources=no
if [ ! -e /etc/apt/sources.list.d/till-debian-src.sources ] &&
   ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  need_sources=yes
fi
[ ${#missing[@]} -gt 0 ] || [ $need_sources = yes ] || exit 0

SUDO=()
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    cat >&2 <<MSG
setup.sh: the till shell's Debian packages, and the source entries its Windows build uses, are
installed as root: this user is not root and there is no sudo on this machine.
Either run this command again as root, or let root run it once:
  bash scripts/setup.sh
MSG
    exit 1
  fi
  SUDO=(sudo)
fi
as_root() { "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive "$@"; }

# Source entries beside the machine's Debian entries, once: the Windows build's libraries are
# built from Debian's own source packages.
debian_sources=/etc/apt/sources.list.d/till-debian-src.sources
if [ $need_sources = yes ]; then
  {
    # deb822 stanzas: the Debian ones again, as source entries.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /debian-archive-keyring|URIs:[^\n]*debian/ && /Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done
    # One-line entries as well (a fresh install may have only /etc/apt/sources.list).
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      if [ -f "$f" ]; then cat "$f"; fi
    done |
      awk '$1 == "deb" && /debian/ {
             i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
             components = ""; for (j = i + 2; j <= NF; j++) components = components " " $j
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n", $i, $(i + 1), components }'
  } | as_root tee "$debian_sources.new" >/dev/null
  as_root mv "$debian_sources.new" "$debian_sources"
fi

as_root apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Some font packages change their folders after fontconfig's caches were built; a stale cache
  # makes every window program rescan the fonts under a lock, one after another.
  as_root fc-cache
fi
