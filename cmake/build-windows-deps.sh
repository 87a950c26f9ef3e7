#!/usr/bin/env bash
# Cross-builds the Windows (x86_64-w64-mingw32) dependencies from Debian's
# source packages at pinned versions, into a cache folder keyed by those
# versions, so that a second run on the same machine takes seconds. It also
# keeps the minizip sources there, which the native build compiles.
#
#   cmake/build-windows-deps.sh                 build what is missing, print the prefix
#   cmake/build-windows-deps.sh --native-only   only what the native build needs
#                                               (the minizip sources), in seconds
#   cmake/build-windows-deps.sh --print-prefix  print the prefix only
#
# AUTOUPDATE_DEPS_CACHE overrides the cache folder (default ~/.cache/autoupdate-deps).
# Sources come through apt's own client with a private source list derived from
# the machine's Debian entries; the machine's apt configuration is not changed.
set -euo pipefail

# Pinned versions: each one is served whole (with its .dsc) by the archive.
readonly OPENSSL_PIN="openssl=3.0.17-1~deb12u2"
readonly CURL_PIN="curl=7.88.1-10+deb12u15"
readonly ZLIB_PIN="zlib=1:1.2.13.dfsg-1"
readonly JSONCPP_PIN="libjsoncpp=1.9.5-4"
readonly CRYPTOPP_PIN="libcrypto++=8.7.0+git220824-1"
readonly PUGIXML_PIN="pugixml=1.13-0.2"
readonly HTTPLIB_PIN="cpp-httplib=0.11.4+ds-1+deb12u1"
readonly LIBDEFLATE_PIN="libdeflate=1.14-1"
readonly ZSTD_PIN="libzstd=1.5.4+dfsg2-5"
# GoogleTest is built from the sources that Debian's googletest package installs.
readonly GTEST_SRC=/usr/src/googletest
# Bump when a recipe below changes, so that old caches are not reused.
readonly RECIPE_REVISION=3

readonly HOST=x86_64-w64-mingw32
readonly SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly TOOLCHAIN="$SCRIPT_DIR/mingw-w64-x86_64.cmake"
readonly JOBS=$(nproc)

gtest_version() { dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo missing; }

cache_key() {
  printf '%s\n' "$OPENSSL_PIN" "$CURL_PIN" "$ZLIB_PIN" "$JSONCPP_PIN" "$CRYPTOPP_PIN" \
    "$PUGIXML_PIN" "$HTTPLIB_PIN" "$LIBDEFLATE_PIN" "$ZSTD_PIN" "googletest=$(gtest_version)" "recipe=$RECIPE_REVISION" |
    sha256sum | cut -c1-16
}

readonly CACHE=${AUTOUPDATE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/autoupdate-deps}
readonly KEY=$(cache_key)
readonly PREFIX="$CACHE/win64-$KEY"
readonly WORK="$CACHE/work-$KEY"
readonly STAMPS="$PREFIX/.stamps"
readonly LOGS="$WORK/logs"

if [[ "${1:-}" == "--print-prefix" ]]; then
  echo "$PREFIX"
  exit 0
fi

# Standard output carries the prefix and nothing else, so that callers can
# capture it; every progress line and tool's chatter goes to standard error.
exec 3>&1 1>&2
print_prefix() { echo "$PREFIX" >&3; }

die() { echo "build-windows-deps: $*" >&2; exit 1; }

for tool in $HOST-gcc $HOST-g++ $HOST-ar $HOST-ranlib apt-get dpkg-source cmake make perl; do
  command -v "$tool" >/dev/null || die "missing tool '$tool' (see the README's install step)"
done
[[ -f "$GTEST_SRC/CMakeLists.txt" ]] || die "missing $GTEST_SRC (install Debian's googletest package)"

mkdir -p "$PREFIX/include" "$PREFIX/lib" "$STAMPS" "$LOGS"

done_already() { [[ -f "$STAMPS/$1" ]]; }
mark_done() { touch "$STAMPS/$1"; }

# --- sources -----------------------------------------------------------------

readonly APT_DIR="$WORK/apt"
apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$APT_DIR/sources"
  -o "Dir::State::Lists=$APT_DIR/lists"
  -o "Dir::Cache::Archives=$APT_DIR/archives"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=root"
  -q
)
apt_ready=0

# The machine's Debian entries, as source entries in a private list.
prepare_apt() {
  ((apt_ready)) && return 0
  mkdir -p "$APT_DIR/sources" "$APT_DIR/lists/partial" "$APT_DIR/archives/partial"
  local list="$APT_DIR/sources/debian-src.sources"
  : >"$list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /debian-archive-keyring/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$list"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    grep -E '^deb ' /etc/apt/sources.list | grep -i debian | sed 's/^deb /deb-src /' \
      >"$APT_DIR/sources/debian-src.list" || true
  fi
  [[ -s "$list" || -s "$APT_DIR/sources/debian-src.list" ]] ||
    die "no Debian archive entry found in the machine's apt sources"
  echo "build-windows-deps: reading the source package lists" >&2
  apt-get "${apt_opts[@]}" update >"$LOGS/apt-update.log" 2>&1 ||
    die "could not read the source package lists (see $LOGS/apt-update.log)"
  apt_ready=1
}

# Unpacks the pinned source package PIN (name=version) into $WORK/src/NAME and
# prints that directory.
fetch_source() {
  local pin=$1 name=${1%%=*}
  local dest="$WORK/src/$name"
  if [[ ! -f "$dest/.unpacked" ]]; then
    prepare_apt
    rm -rf "$dest" "$WORK/src/dl-$name"
    mkdir -p "$WORK/src/dl-$name"
    (cd "$WORK/src/dl-$name" && apt-get "${apt_opts[@]}" source --download-only "$pin") \
      >"$LOGS/fetch-$name.log" 2>&1 ||
      die "download of source package '$pin' failed (see $LOGS/fetch-$name.log)"
    dpkg-source --no-check -x "$WORK/src/dl-$name"/*.dsc "$dest" >>"$LOGS/fetch-$name.log" 2>&1 ||
      die "unpacking of source package '$pin' failed (see $LOGS/fetch-$name.log)"
    rm -rf "$WORK/src/dl-$name"
    touch "$dest/.unpacked"
  fi
  echo "$dest"
}

# Runs "$@" with its output in the log of step NAME; a failure names the step.
logged() {
  local name=$1
  shift
  "$@" >>"$LOGS/$name.log" 2>&1 || {
    tail -n 30 "$LOGS/$name.log" >&2
    die "building $name failed (full log: $LOGS/$name.log)"
  }
}

fresh_build_dir() {
  rm -rf "$WORK/build/$1"
  mkdir -p "$WORK/build/$1"
  echo "$WORK/build/$1"
}

cmake_lib() {
  local name=$1 src=$2
  shift 2
  local bld
  bld=$(fresh_build_dir "$name")
  logged "$name" cmake -S "$src" -B "$bld" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@"
  logged "$name" cmake --build "$bld" -j "$JOBS"
  logged "$name" cmake --install "$bld"
}

# Compiles the C files given after NAME, LIB and INCLUDE (a folder of headers),
# with EXTRA_CFLAGS if set,
# into the static library LIB in the prefix; the log is step NAME's.
compile_static() {
  local name=$1 lib=$2 include=$3
  shift 3
  local bld f
  bld=$(fresh_build_dir "$name")
  for f in "$@"; do
    logged "$name" $HOST-gcc -O2 -DNDEBUG ${EXTRA_CFLAGS:-} -I"$include" -c "$f" -o "$bld/$(basename "$f" .c).o"
  done
  logged "$name" $HOST-ar rcs "$PREFIX/lib/$lib" "$bld"/*.o
}

# --- recipes -----------------------------------------------------------------

# zlib itself comes from Debian's mingw-w64 package; minizip from zlib's sources.
build_zlib_minizip() {
  done_already zlib-minizip && return 0
  echo "build-windows-deps: zlib + minizip"
  local sys=/usr/$HOST
  [[ -f $sys/lib/libz.a ]] || die "missing $sys/lib/libz.a (install libz-mingw-w64-dev)"
  cp "$sys/include/zlib.h" "$sys/include/zconf.h" "$PREFIX/include/"
  cp "$sys/lib/libz.a" "$PREFIX/lib/"
  local src
  src=$(fetch_source "$ZLIB_PIN")/contrib/minizip
  compile_static minizip libminizip.a "$PREFIX/include" "$src"/{ioapi,unzip,zip}.c
  mkdir -p "$PREFIX/include/minizip"
  cp "$src"/{ioapi.h,unzip.h,zip.h,crypt.h} "$PREFIX/include/minizip/"
  mark_done zlib-minizip
}

# The native build compiles the same minizip sources, so that the native tests
# read archives exactly as the product does (Debian's own libminizip is an
# older release that misreads ZIP64 entries on 64-bit Linux).
install_minizip_sources() {
  done_already minizip-sources && return 0
  echo "build-windows-deps: minizip sources for the native build"
  local src
  src=$(fetch_source "$ZLIB_PIN")/contrib/minizip
  mkdir -p "$PREFIX/src/minizip"
  cp "$src"/{ioapi.c,unzip.c,zip.c,ioapi.h,unzip.h,zip.h,crypt.h} "$PREFIX/src/minizip/"
  mark_done minizip-sources
}

build_openssl() {
  done_already openssl && return 0
  echo "build-windows-deps: OpenSSL"
  local src
  src=$(fetch_source "$OPENSSL_PIN")
  local bld
  bld=$(fresh_build_dir openssl)
  # TLS for libcurl and the test server, AES and MD5 for the tests; the
  # algorithms and features that nothing here uses are left out to save time.
  (cd "$bld" && logged openssl perl "$src/Configure" mingw64 no-shared no-tests no-module \
    no-engine no-comp no-ssl3 no-dtls no-srtp no-sctp no-ct no-cms no-ts no-ui-console \
    no-idea no-seed no-camellia no-aria no-rc5 no-mdc2 no-whirlpool no-sm2 no-sm3 no-sm4 \
    no-gost --cross-compile-prefix=$HOST- --prefix="$PREFIX" --libdir=lib)
  logged openssl make -C "$bld" -j "$JOBS" build_libs
  logged openssl make -C "$bld" install_dev
  mark_done openssl
}

build_curl() {
  done_already curl && return 0
  echo "build-windows-deps: libcurl"
  local src bld
  src=$(fetch_source "$CURL_PIN")
  bld=$(fresh_build_dir curl)
  (cd "$bld" && logged curl "$src/configure" --host=$HOST --prefix="$PREFIX" \
    --disable-shared --enable-static --with-openssl="$PREFIX" --with-zlib="$PREFIX" \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-manual --disable-docs --enable-sspi \
    --without-libpsl --without-brotli --without-zstd --without-nghttp2 --without-libidn2 \
    --without-libssh2 --without-librtmp --without-ca-bundle --without-ca-path \
    CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" LIBS="-lws2_32 -lcrypt32 -lbcrypt -lsecur32")
  logged curl make -C "$bld/lib" -j "$JOBS"
  logged curl make -C "$bld/lib" install
  logged curl make -C "$bld/include" install
  mark_done curl
}

build_cryptopp() {
  done_already cryptopp && return 0
  echo "build-windows-deps: Crypto++"
  local src
  src=$(fetch_source "$CRYPTOPP_PIN")
  logged cryptopp make -C "$src" -f GNUmakefile-cross clean
  logged cryptopp make -C "$src" -f GNUmakefile-cross -j "$JOBS" static \
    CXX=$HOST-g++ AR=$HOST-ar RANLIB=$HOST-ranlib CXXFLAGS="-O2 -DNDEBUG"
  mkdir -p "$PREFIX/include/cryptopp"
  cp "$src"/*.h "$PREFIX/include/cryptopp/"
  cp "$src/libcryptopp.a" "$PREFIX/lib/"
  mark_done cryptopp
}

build_jsoncpp() {
  done_already jsoncpp && return 0
  echo "build-windows-deps: jsoncpp"
  cmake_lib jsoncpp "$(fetch_source "$JSONCPP_PIN")" -DJSONCPP_WITH_TESTS=OFF \
    -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF \
    -DJSONCPP_WITH_CMAKE_PACKAGE=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF
  mark_done jsoncpp
}

build_pugixml() {
  done_already pugixml && return 0
  echo "build-windows-deps: pugixml"
  cmake_lib pugixml "$(fetch_source "$PUGIXML_PIN")" -DPUGIXML_BUILD_TESTS=OFF
  mark_done pugixml
}

build_gtest() {
  done_already gtest && return 0
  echo "build-windows-deps: GoogleTest"
  cmake_lib gtest "$GTEST_SRC" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
  mark_done gtest
}

# Its Makefile guesses the target from the compiler; the library is plain C
# (with run-time CPU dispatch), so it is compiled here directly.
build_libdeflate() {
  done_already libdeflate && return 0
  echo "build-windows-deps: libdeflate"
  local src
  src=$(fetch_source "$LIBDEFLATE_PIN")
  compile_static libdeflate libdeflate.a "$src" "$src"/lib/*.c "$src"/lib/x86/*.c
  cp "$src/libdeflate.h" "$PREFIX/include/"
  mark_done libdeflate
}

# The updater only applies patches: the decoder alone, in plain C (the
# assembly decoder loop is for ELF targets).
build_zstd() {
  done_already zstd && return 0
  echo "build-windows-deps: zstd (decoder)"
  local src
  src=$(fetch_source "$ZSTD_PIN")/lib
  EXTRA_CFLAGS=-DZSTD_DISABLE_ASM \
    compile_static zstd libzstd.a "$src" "$src"/common/*.c "$src"/decompress/*.c
  cp "$src/zstd.h" "$src/zstd_errors.h" "$PREFIX/include/"
  mark_done zstd
}

# The single-header form; Debian's -dev package splits it into a header and a library.
install_httplib() {
  done_already httplib && return 0
  echo "build-windows-deps: cpp-httplib"
  local src
  src=$(fetch_source "$HTTPLIB_PIN")
  [[ -f "$src/httplib.h" ]] || die "cpp-httplib's source package has no httplib.h"
  cp "$src/httplib.h" "$PREFIX/include/httplib.h"
  mark_done httplib
}

# --- main --------------------------------------------------------------------

if [[ "${1:-}" == "--native-only" ]]; then
  install_minizip_sources
  print_prefix
  exit 0
fi

readonly STEPS=(zlib-minizip minizip-sources openssl curl cryptopp jsoncpp pugixml gtest httplib libdeflate zstd)
all_done=1
for step in "${STEPS[@]}"; do done_already "$step" || all_done=0; done
if ((all_done)); then
  print_prefix
  exit 0
fi

start=$(date +%s)
# Fetch every missing source first, one at a time: apt's lists are shared.
for pin in "$OPENSSL_PIN" "$CURL_PIN" "$ZLIB_PIN" "$JSONCPP_PIN" "$CRYPTOPP_PIN" \
  "$PUGIXML_PIN" "$HTTPLIB_PIN" "$LIBDEFLATE_PIN" "$ZSTD_PIN"; do
  fetch_source "$pin" >/dev/null
done
# Two lanes, so that one lane's serial configure steps overlap the other's compiling.
(
  set -e
  build_openssl
  build_curl
) &
lane_tls=$!
build_zlib_minizip
install_minizip_sources
build_jsoncpp
build_pugixml
build_gtest
install_httplib
build_libdeflate
build_zstd
build_cryptopp
wait "$lane_tls" || die "the OpenSSL/libcurl lane failed"
[[ -f "$STAMPS/curl" ]] || die "libcurl was not built"

echo "build-windows-deps: ready in $(($(date +%s) - start)) s"
print_prefix
