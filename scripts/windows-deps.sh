#!/usr/bin/env bash
# Cross-builds the libraries the Windows build needs from Debian's own source packages, once per
# build folder: usage scripts/windows-deps.sh BUILD_DIR. Everything is installed as static
# libraries into BUILD_DIR/deps/prefix, where the Windows configure finds them; the script prints
# the path by which the configure is to name that folder. Only the libraries
# are built (no tools, docs or tests of these packages). A library whose stamp exists is skipped.
# BUILD_DIR/windows-libraries.txt lists the version of each library built. Where the newest
# source (a security update, say) cannot be fetched and the release's own is built instead, that
# file and the standard error stream say so on every run.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
deps=$build/deps
mkdir -p "$deps"
# Autoconf refuses to build in, and pkg-config files cannot name, a folder whose path holds a
# blank: such a folder is reached through a link of its own without one, made anew on every run.
case $deps in
  *[[:space:]]*)
    link=/tmp/till-windows-deps-$(printf '%s' "$deps" | sha256sum | cut -c1-16)
    ln -sfn "$deps" "$link"
    deps=$link
    ;;
esac
prefix=$deps/prefix
sources=$deps/src
logs=$deps/logs
toolchain=$root/cmake/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32
jobs=$(bash "$root/scripts/build-jobs.sh")
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/cmake" "$sources" "$logs"

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF)
autotools_cross=(--host=$host --prefix="$prefix" --disable-shared --enable-static --disable-dependency-tracking)

# Unpacks Debian's source package NAME into $sources/NAME (patches applied) and prints the folder.
unpack() {
  local name=$1 suite
  local download=$sources/download-$name
  if [ ! -d "$sources/$name" ]; then
    rm -rf "$download" && mkdir -p "$download"
    # The newest version may sit on a mirror that lacks its files; the release's own then serves.
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    if ! (cd "$download" && { apt-get source --download-only -qq "$name" || apt-get source --download-only -qq "$name/$suite"; }) \
      >"$logs/$name-download.log" 2>&1; then
      echo "downloading Debian's source package of $name failed:" >&2
      cat "$logs/$name-download.log" >&2
      return 1
    fi
    dpkg-source -x "$download"/*.dsc "$sources/$name.tmp" >>"$logs/$name-download.log" 2>&1
    mv "$sources/$name.tmp" "$sources/$name"
    rm -rf "$download" "$sources/${name}_"*
  fi
  echo "$sources/$name"
}

# The newest version of source package NAME that the package lists offer.
newest_version() {
  local newest="" version
  for version in $(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p'); do
    if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then newest=$version; fi
  done
  echo "$newest"
}

# Lists the version of each library built, and says plainly which are older than the newest.
list_versions() {
  local list=$build/windows-libraries.txt name built newest older=0
  : >"$list.new"
  for name in "$@"; do
    built=$(dpkg-parsechangelog -l "$sources/$name/debian/changelog" -S Version)
    newest=$(newest_version "$name")
    if [ -n "$newest" ] && dpkg --compare-versions "$built" lt "$newest"; then
      echo "$name $built (older than the newest source $newest, which could not be fetched: its fixes are missing)" >>"$list.new"
      echo "windows-deps.sh: $name: the newest source, $newest, could not be fetched; built $built instead, without the fixes that came after it" >&2
      older=1
    else
      echo "$name $built" >>"$list.new"
    fi
  done
  mv "$list.new" "$list"
  [ $older = 0 ] || echo "windows-deps.sh: the versions built are listed in $list" >&2
}

# Runs build step NAME (a function) once, logging to $logs/NAME.log. It runs as a job of its own
# so that its first failing command stops it.
once() {
  local name=$1
  [ -e "$deps/$name.done" ] && return 0
  "build_$name" >"$logs/$name.log" 2>&1 &
  if wait $!; then
    touch "$deps/$name.done"
  else
    echo "building $name for Windows failed; its log:" >&2
    tail -40 "$logs/$name.log" >&2
    return 1
  fi
}

build_zlib() {
  local src; src=$(unpack zlib)
  (cd "$src" && CHOST=$host ./configure --static --prefix="$prefix")
  make -C "$src" -j"$jobs" libz.a
  make -C "$src" install
}

build_libzip() {
  local src; src=$(unpack libzip)
  cmake -S "$src" -B "$deps/build-libzip" "${cmake_cross[@]}" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$deps/build-libzip" --parallel "$jobs"
  cmake --install "$deps/build-libzip"
  # A static libzip is declared without dllimport only when ZIP_STATIC is set.
  sed -i 's/^Cflags: .*/& -DZIP_STATIC/' "$prefix/lib/pkgconfig/libzip.pc"
}

build_brotli() {
  local src; src=$(unpack brotli)
  cmake -S "$src" -B "$deps/build-brotli" "${cmake_cross[@]}" -DBROTLI_DISABLE_TESTS=ON
  cmake --build "$deps/build-brotli" --parallel "$jobs" --target brotlicommon-static brotlidec-static brotlienc-static
  install -d "$prefix/include/brotli"
  install -m 644 "$src"/c/include/brotli/*.h "$prefix/include/brotli/"
  local lib
  for lib in common dec enc; do
    install -m 644 "$deps/build-brotli/libbrotli$lib-static.a" "$prefix/lib/libbrotli$lib.a"
  done
  for lib in dec enc; do
    cat >"$prefix/lib/pkgconfig/libbrotli$lib.pc" <<EOF
Name: libbrotli$lib
Description: Brotli $lib library
Version: 1.0.9
Libs: -L$prefix/lib -lbrotli$lib -lbrotlicommon
Cflags: -I$prefix/include
EOF
  done
}

build_libsodium() {
  local src; src=$(unpack libsodium)
  # Debian's source comes without the generated configure script.
  [ -x "$src/configure" ] || (cd "$src" && autoreconf -if)
  mkdir -p "$deps/build-libsodium"
  (cd "$deps/build-libsodium" && "$src/configure" "${autotools_cross[@]}" --disable-pie)
  make -C "$deps/build-libsodium" -j"$jobs" install
  # A static libsodium is declared without dllimport only when SODIUM_STATIC is set.
  sed -i 's/^Cflags: .*/& -DSODIUM_STATIC/' "$prefix/lib/pkgconfig/libsodium.pc"
}

build_libidn2() {
  local src; src=$(unpack libidn2)
  mkdir -p "$deps/build-libidn2"
  (cd "$deps/build-libidn2" && "$src/configure" "${autotools_cross[@]}" --with-included-unistring \
     --disable-nls --disable-doc --disable-gtk-doc --without-libiconv-prefix)
  # The library and its bundled parts only; the command-line tool and docs are left out.
  local part
  for part in gl unistring lib; do make -C "$deps/build-libidn2/$part" -j"$jobs"; done
  make -C "$deps/build-libidn2/lib" install
  make -C "$deps/build-libidn2" install-pkgconfigDATA
}

build_curl() {
  local src; src=$(unpack curl)
  cmake -S "$src" -B "$deps/build-curl" "${cmake_cross[@]}" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_STATICLIB=ON
  cmake --build "$deps/build-curl" --parallel "$jobs"
  cmake --install "$deps/build-curl"
}

build_googletest() {
  local src; src=$(unpack googletest)
  cmake -S "$src" -B "$deps/build-googletest" "${cmake_cross[@]}" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
  cmake --build "$deps/build-googletest" --parallel "$jobs"
  cmake --install "$deps/build-googletest"
}

# The header-only libraries are used as Debian installs them, seen through the prefix so that the
# cross build does not search the host's whole include folder.
link_header_only() {
  ln -sfn /usr/include/boost "$prefix/include/boost"
  ln -sfn /usr/include/asio "$prefix/include/asio"
  ln -sfn /usr/include/asio.hpp "$prefix/include/asio.hpp"
  ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
  ln -sfn /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"
}

link_header_only
# Independent chains build side by side; libzip needs zlib first.
pids=()
# A subshell of its own, so that a failing zlib step stops the chain (errexit is off on the
# left of &&).
( once zlib; once libzip ) & pids+=($!)
for name in brotli libsodium libidn2 curl googletest; do once $name & pids+=($!); done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ $failed = 0 ] || exit 1
list_versions zlib libzip brotli libsodium libidn2 curl googletest
echo "$prefix"
