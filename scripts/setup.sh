#!/usr/bin/env bash
# Installs the Debian 12 packages that one use of the till shell needs:
#   bash scripts/setup.sh till      build the till and run it, also on a virtual display
#   bash scripts/setup.sh tests     everything the test command needs: the till's packages, the
#                                   test peers and tools, and the Windows build (MinGW-w64, Wine,
#                                   and Debian's source packages of the Windows libraries)
#   bash scripts/setup.sh windows   the Windows build alone and its tests under Wine
#   bash scripts/setup.sh fuzz      the till's packages and clang with libFuzzer
# Several uses may be named at once; without one, `tests` is meant.
set -euo pipefail

# Building the program itself, on this machine.
build=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev
  libbrotli-dev libzip-dev libidn2-dev libcups2-dev libboost-stacktrace-dev libboost-dev libicu-dev
)
till=(
  "${build[@]}"
  xdg-utils fontconfig fonts-dejavu-core dbus dbus-x11
  # a virtual display with a window manager and a screenshot (run-till.sh --virtual)
  xvfb xauth openbox x11-utils xdotool imagemagick
)
# The Windows tests also configure this machine's own build (the build settings' checks).
windows=(
  "${build[@]}" python3 curl
  libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev openssl minisign cups cups-bsd cups-client
  cups-ipp-utils zip unzip util-linux
  g++-mingw-w64-x86-64-posix wine64 dpkg-dev autoconf automake libtool
)
tests=(
  "${till[@]}" "${windows[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev
  openssl minisign ghostscript cups cups-bsd cups-client cups-ipp-utils zip unzip
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils xdotool
  iproute2 util-linux python3 curl
)
fuzz=("${till[@]}" clang libclang-rt-14-dev)

packages=()
need_sources=no
[ $# -gt 0 ] || set -- tests
for use in "$@"; do
  case $use in
    till) packages+=("${till[@]}") ;;
    tests) packages+=("${tests[@]}"); need_sources=maybe ;;
    windows) packages+=("${windows[@]}"); need_sources=maybe ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    *) echo "setup.sh: unknown use '$use' (till, tests, windows or fuzz)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ $need_sources = maybe ]; then
  need_sources=no
  if [ ! -e /etc/apt/sources.list.d/till-debian-src.sources ] &&
     ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    need_sources=yes
  fi
fi
[ ${#missing[@]} -gt 0 ] || [ $need_sources = yes ] || exit 0

SUDO=()
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    cat >&2 <<MSG
setup.sh: the till shell's Debian packages (and, for the Windows build, the source entries it
uses) are installed as root: this user is not root and there is no sudo on this machine.
Either run this command again as root, or let root run it once:
  bash scripts/setup.sh $*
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

# A fresh desktop's automatic updates may hold apt's locks for minutes: wait for them (up to ten
# minutes) rather than fail. apt-get install waits by itself; apt-get update does not.
lock_wait=600
waited=0
until update_output=$(as_root apt-get update -qq 2>&1); do
  if ! grep -qE 'Could not get lock|Unable to lock' <<<"$update_output" || [ $waited -ge $lock_wait ]; then
    echo "$update_output" >&2
    exit 1
  fi
  [ $waited -gt 0 ] || echo "setup.sh: waiting for another program to release apt's lock…" >&2
  sleep 5
  waited=$((waited + 5))
done
[ -z "$update_output" ] || echo "$update_output" >&2
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=$lock_wait "${missing[@]}"
  # Some font packages change their folders after fontconfig's caches were built; a stale cache
  # makes every window program rescan the fonts under a lock, one after another.
  if command -v fc-cache >/dev/null; then as_root fc-cache; fi
fi
