#!/usr/bin/env bash
# Builds the static libraries that the portable installer links in, from Debian's own source
# packages of the versions this machine's -dev packages carry: libcurl (http and https over OpenSSL
# only, threaded resolver), jsoncpp, tinyxml2 and libzip (inflate through zlib). OpenSSL and zlib
# stay the system's shared libraries.
#
# The sources come through `apt-get source` with a private list of deb-src lines and private state
# folders, so the machine's apt configuration is left as it is. Everything lands in a cache outside
# the checkout ($KV_PORTABLE_CACHE, default /var/cache/kv-portable), keyed by the versions and this
# recipe, and is reused by later runs. The install prefix is printed on the last line of stdout.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${KV_PORTABLE_CACHE:-/var/cache/kv-portable}
MIRROR=${KV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
SECURITY_MIRROR=${KV_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
SUITE=${KV_DEBIAN_SUITE:-bookworm}
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
JOBS=${KV_JOBS:-$(nproc)}

log() { echo "build-static-deps: $*" >&2; }

# The source package and version behind each -dev package the project compiles against.
source_of() {
  dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1" 2>/dev/null \
    || { log "$1 is not installed (scripts/install-deps.sh)"; exit 1; }
}
read -r CURL_SRC CURL_VER < <(source_of libcurl4-openssl-dev)
read -r JSONCPP_SRC JSONCPP_VER < <(source_of libjsoncpp-dev)
read -r TINYXML2_SRC TINYXML2_VER < <(source_of libtinyxml2-dev)
read -r LIBZIP_SRC LIBZIP_VER < <(source_of libzip-dev)

# The key changes whenever a version or this recipe changes; an old prefix is simply left unused.
RECIPE_HASH=$(sha256sum "$0" | cut -c1-12)
KEY=$(printf '%s\n' "$CURL_VER" "$JSONCPP_VER" "$TINYXML2_VER" "$LIBZIP_VER" "$RECIPE_HASH" \
      "$(gcc -dumpfullversion)" | sha256sum | cut -c1-16)
PREFIX=$CACHE/static-$KEY
if [ -f "$PREFIX/.kv-ready" ]; then
  echo "$PREFIX"
  exit 0
fi

mkdir -p "$CACHE"
exec 9>"$CACHE/static.lock"
flock -w 1800 9 || { log "another build holds $CACHE/static.lock"; exit 1; }
if [ -f "$PREFIX/.kv-ready" ]; then
  echo "$PREFIX"
  exit 0
fi

# A private apt: its own sources list (deb-src only), lists and archives.
APT_DIR=$CACHE/apt
mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/archives/partial" "$APT_DIR/parts" "$APT_DIR/prefs"
cat >"$APT_DIR/sources.list" <<LIST
deb-src [signed-by=$KEYRING] $MIRROR $SUITE main
deb-src [signed-by=$KEYRING] $MIRROR $SUITE-updates main
deb-src [signed-by=$KEYRING] $SECURITY_MIRROR $SUITE-security main
LIST
APT=(apt-get -q -o "Dir::Etc::SourceList=$APT_DIR/sources.list" -o "Dir::Etc::SourceParts=$APT_DIR/parts"
     -o "Dir::Etc::Preferences=$APT_DIR/prefs/none" -o "Dir::Etc::PreferencesParts=$APT_DIR/prefs"
     -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR" -o "Dir::Cache::archives=$APT_DIR/archives"
     -o "Dir::State::status=/var/lib/dpkg/status" -o APT::Sandbox::User=root)

SRC=$CACHE/src
mkdir -p "$SRC"
fetch() { # fetch NAME VERSION -> unpacked folder on stdout
  local name=$1 ver=$2 upstream dir
  upstream=${ver#*:}; upstream=${upstream%-*}
  dir=$SRC/$name-$ver
  if [ ! -d "$dir" ]; then
    if [ ! -f "$APT_DIR/lists/.updated" ]; then
      "${APT[@]}" update >&2
      touch "$APT_DIR/lists/.updated"
    fi
    local work=$SRC/.get-$name
    rm -rf "$work" && mkdir -p "$work"
    if ! (cd "$work" && "${APT[@]}" source --download-only "$name=$ver" >&2); then
      # The archive keeps only the newest revision; the same upstream release is what matters.
      log "$name $ver is no longer in the archive; taking the suite's current revision"
      (cd "$work" && "${APT[@]}" source --download-only "$name/$SUITE" >&2)
    fi
    (cd "$work" && dpkg-source --no-check -x ./*.dsc unpacked >&2)
    mv "$work/unpacked" "$dir"
    rm -rf "$work"
  fi
  echo "$dir"
}

CURL_DIR=$(fetch "$CURL_SRC" "$CURL_VER")
JSONCPP_DIR=$(fetch "$JSONCPP_SRC" "$JSONCPP_VER")
TINYXML2_DIR=$(fetch "$TINYXML2_SRC" "$TINYXML2_VER")
LIBZIP_DIR=$(fetch "$LIBZIP_SRC" "$LIBZIP_VER")

STAGE=$PREFIX.partial
rm -rf "$STAGE" "$CACHE/build-$KEY"
mkdir -p "$STAGE" "$CACHE/build-$KEY"
BUILD=$CACHE/build-$KEY
export CFLAGS="-O2 -g -fPIC -ffunction-sections -fdata-sections"
export CXXFLAGS="$CFLAGS"

# CMake projects: static, position-independent, no tests, tools or docs.
cmake_build() { # cmake_build SRC NAME ARGS...
  local src=$1 name=$2
  shift 2
  log "building $name"
  cmake -S "$src" -B "$BUILD/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$STAGE" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$BUILD/$name.log" 2>&1 \
    && cmake --build "$BUILD/$name" -j "$JOBS" >>"$BUILD/$name.log" 2>&1 \
    && cmake --install "$BUILD/$name" >>"$BUILD/$name.log" 2>&1 \
    || { tail -n 30 "$BUILD/$name.log" >&2; log "$name failed (log: $BUILD/$name.log)"; exit 1; }
}

cmake_build "$JSONCPP_DIR" jsoncpp -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
  -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF \
  -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=OFF
cmake_build "$TINYXML2_DIR" tinyxml2 -Dtinyxml2_BUILD_TESTING=OFF -DBUILD_TESTING=OFF
# libzip reads the skin archive only: inflate through the system zlib, no other codecs, no crypto
# backend. arc4random is ruled out so that the file runs on glibc older than 2.36.
cmake_build "$LIBZIP_DIR" libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF -DHAVE_ARC4RANDOM=0

# libcurl for this program only: http and https over OpenSSL, the threaded resolver, nothing else.
log "building curl"
mkdir -p "$BUILD/curl"
(
  cd "$BUILD/curl"
  "$CURL_DIR/configure" --prefix="$STAGE" --libdir="$STAGE/lib" --disable-shared --enable-static --with-pic \
    --with-openssl --enable-threaded-resolver --disable-ares \
    --enable-http --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
    --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb \
    --disable-smtp --disable-gopher --disable-mqtt --disable-manual --disable-docs \
    --without-librtmp --without-libssh2 --without-libssh --without-wolfssh --without-gssapi \
    --without-libidn2 --without-libpsl --without-brotli --without-zstd --without-nghttp2 \
    --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3 --without-hyper \
    --without-libgsasl --disable-sspi --disable-kerberos-auth --disable-negotiate-auth \
    --without-ca-bundle --without-ca-path --with-ca-fallback \
    --with-zlib >"$BUILD/curl.log" 2>&1 \
  && make -C lib -j "$JOBS" >>"$BUILD/curl.log" 2>&1 \
  && make -C lib install >>"$BUILD/curl.log" 2>&1 \
  && make -C include install >>"$BUILD/curl.log" 2>&1 \
  && make install-pkgconfigDATA >>"$BUILD/curl.log" 2>&1
) || { tail -n 30 "$BUILD/curl.log" >&2; log "curl failed (log: $BUILD/curl.log)"; exit 1; }

cat >"$STAGE/versions.txt" <<V
curl $CURL_VER
jsoncpp $JSONCPP_VER
tinyxml2 $TINYXML2_VER
libzip $LIBZIP_VER
V
touch "$STAGE/.kv-ready"
mv "$STAGE" "$PREFIX"
rm -rf "$BUILD"
log "ready: $PREFIX"
echo "$PREFIX"
