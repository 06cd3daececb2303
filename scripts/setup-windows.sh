#!/usr/bin/env bash
# Installs the mingw-w64 cross toolchain and wine64 (only what is missing, quietly), then cross-builds
# the Windows libraries from Debian's own source packages into one static prefix. A library is rebuilt
# only when its source package version changes.
#
# Cache folder: $TARVELON_WINDOWS_DEPS, by default tarvelon/windows-deps/ in the user's cache folder
# (${XDG_CACHE_HOME:-~/.cache}), outside any clone, so that every clone and CI run on the machine shares it.
#   prefix/   headers, static libraries, CMake and pkg-config files (cmake/mingw-w64.cmake reads it)
#   src/      unpacked source packages, build/ their build trees, stamps/ one Debian version per library
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
user_cache=${XDG_CACHE_HOME:-}
[[ $user_cache == /* ]] || user_cache=$HOME/.cache
cache=${TARVELON_WINDOWS_DEPS:-$user_cache/tarvelon/windows-deps}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# Clones on one machine share the cache: one set-up at a time fills it.
exec 9>"$cache/.lock"
flock 9
prefix=$cache/prefix
jobs=${JOBS:-2}
host=x86_64-w64-mingw32

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine64 xvfb xauth
  dpkg-dev autoconf automake libtool make cmake ninja-build pkg-config
  libfmt-dev nlohmann-json3-dev libmsgsl-dev
)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# dpkg-query fails when a package is unknown to dpkg, as most of these are on a new machine: what it did print counts.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/ install ok installed$/ { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  updated=1
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# `apt-get source` needs deb-src entries; add them for the Debian mirror and suites already configured.
sources=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
has_deb_src() {
  local f
  for f in "${sources[@]}"; do
    [ -f "$f" ] || continue
    grep -Eq '^[[:space:]]*deb-src[[:space:]]|^Types:.*\bdeb-src\b' "$f" && return 0
  done
  return 1
}
debian_uri='^[a-z]+://[^ ]+/debian(-security)?/?$'
if ! has_deb_src; then
  src_list=/etc/apt/sources.list.d/tarvelon-deb-src.list
  tmp=$(mktemp)
  for f in "${sources[@]}"; do
    [ -f "$f" ] || continue
    case $f in
      *.list)
        # One-line style: "deb [options] URI suite components..."
        awk -v re="$debian_uri" '$1 == "deb" {
            i = 2; opts = "";
            if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts $i " "; i++ } opts = opts $i " "; i++ }
            if ($i ~ re) { $1 = "deb-src"; print }
          }' "$f" >>"$tmp" ;;
      *.sources)
        # deb822 style: one stanza per blank-line separated block.
        awk -v re="$debian_uri" 'function value(line) { sub(/^[^:]*:[[:space:]]*/, "", line); return line }
          BEGIN { RS = ""; FS = "\n" } {
            types = ""; suites = ""; comps = ""; signed = ""; n = 0; delete uris
            for (i = 1; i <= NF; i++) {
              if ($i ~ /^Types:/) types = " " value($i)
              else if ($i ~ /^URIs:/) { split(value($i), u, " "); for (k in u) if (u[k] ~ re) uris[++n] = u[k] }
              else if ($i ~ /^Suites:/) suites = value($i)
              else if ($i ~ /^Components:/) comps = value($i)
              else if ($i ~ /^Signed-By:/) signed = value($i)
            }
            if (types !~ /[[:space:]]deb([[:space:]]|$)/ || $0 ~ /\nEnabled:[[:space:]]*no/) next
            for (k = 1; k <= n; k++) {
              split(suites, s, " ")
              for (j in s) print "deb-src" (signed != "" ? " [signed-by=" signed "]" : "") " " uris[k] " " s[j] " " comps
            }
          }' "$f" >>"$tmp" ;;
    esac
  done
  if [ ! -s "$tmp" ]; then
    echo "setup-windows: no Debian mirror found in the apt sources to take source packages from" >&2
    exit 1
  fi
  sed -i 's/[[:space:]]\+/ /g; s/^ //; s/ $//' "$tmp"
  sort -u "$tmp" | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  rm -f "$tmp"
  updated=0
fi
libraries=(pugixml libsodium libzip curl googletest)
# One apt call for all: each takes about a second, most of a run with everything cached.
if ! uris=$(apt-get source --print-uris -qq "${libraries[@]}" 2>/dev/null); then
  [ $updated -eq 1 ] || "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  uris=$(apt-get source --print-uris -qq "${libraries[@]}")
fi

mkdir -p "$prefix/include" "$prefix/lib" "$cache/src" "$cache/build" "$cache/stamps"

# Prints the version `apt-get source` would fetch for a source package (epoch dropped, as in file names).
source_version() {
  sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" <<<"$uris" | head -n 1
}

# Unpacks the source package (Debian's patches applied) into src/ and prints its folder.
unpack() {
  local pkg=$1 version=$2 dir=$cache/src/$1
  rm -rf "$dir" "$cache/build/$pkg"
  mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$pkg=$version" >/dev/null 2>&1) || {
    echo "setup-windows: apt-get source $pkg=$version failed" >&2
    exit 1
  }
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

cross_cmake=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
  -DTARVELON_WINDOWS_DEPS="$cache"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
)

cmake_build() {
  local src=$1 build=$2
  shift 2
  nice -n 19 cmake -S "$src" -B "$build" "${cross_cmake[@]}" "$@" >"$build.log" 2>&1 \
    && nice -n 19 cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 \
    && nice -n 19 cmake --install "$build" >>"$build.log" 2>&1 \
    || { echo "setup-windows: build failed, see $build.log" >&2; tail -n 30 "$build.log" >&2; exit 1; }
}

build_pugixml() {
  cmake_build "$1" "$2" -DPUGIXML_BUILD_TESTS=OFF
}

build_libsodium() {
  local src=$1 build=$2
  mkdir -p "$build"
  {
    (cd "$src" && nice -n 19 ./autogen.sh -s) \
      && (cd "$build" && nice -n 19 "$src/configure" --host=$host --prefix="$prefix" --libdir="$prefix/lib" \
        --disable-shared --enable-static --disable-dependency-tracking --disable-ssp --disable-debug \
        CC=$host-gcc-posix CFLAGS=-O2) \
      && nice -n 19 make -C "$build" -j "$jobs" install
  } >"$build.log" 2>&1 || { echo "setup-windows: libsodium failed, see $build.log" >&2; tail -n 30 "$build.log" >&2; exit 1; }
}

build_libzip() {
  # zlib from libz-mingw-w64-dev; its import library would make the program need zlib1.dll.
  cmake_build "$1" "$2" \
    -DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_LIBRARY=/usr/$host/lib/libz.a \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  # Without ZIP_STATIC, zip.h declares every function dllimport and a static link fails.
  sed -i 's/^Cflags: \(.*\)$/Cflags: -DZIP_STATIC \1/' "$prefix/lib/pkgconfig/libzip.pc"
  sed -i 's/^\(  INTERFACE_INCLUDE_DIRECTORIES .*\)$/  INTERFACE_COMPILE_DEFINITIONS "ZIP_STATIC"\n\1/' \
    "$prefix/lib/cmake/libzip/libzip-targets.cmake"
}

build_curl() {
  # TLS from Windows itself (Schannel) and its certificate store; nothing optional besides. The program
  # allows http and https only, so the other protocols (and wldap32 for LDAP) are left out.
  cmake_build "$1" "$2" -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF \
    -DCURL_USE_BEARSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
    -DUSE_MSH3=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DENABLE_ARES=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DBUILD_CURL_EXE=OFF -DBUILD_LIBCURL_DOCS=OFF -DENABLE_CURL_MANUAL=OFF -DCURL_DISABLE_INSTALL_DOCS=ON
}

build_googletest() {
  cmake_build "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_build_tests=OFF -Dgmock_build_tests=OFF
}

for pkg in "${libraries[@]}"; do
  version=$(source_version "$pkg")
  if [ -z "$version" ]; then
    echo "setup-windows: no source package $pkg in the apt sources" >&2
    exit 1
  fi
  stamp=$cache/stamps/$pkg
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && continue
  rm -f "$stamp"
  src=$(unpack "$pkg" "$version")
  "build_$pkg" "$src" "$cache/build/$pkg"
  echo "$version" >"$stamp"
  rm -rf "$cache/build/$pkg" "$cache/src/$pkg"
done

# What another clone's build may be reading right now is replaced only when it changed.
copy_tree() {
  diff -rq "$1" "$2" >/dev/null 2>&1 && return 0
  rm -rf "$2"
  cp -a "$1" "$2"
}
# FILE: takes FILE.new in its place when it differs, in one rename.
take_new() {
  if cmp -s "$1.new" "$1"; then rm -f "$1.new"; else mv -f "$1.new" "$1"; fi
}
# Header-only libraries from their Debian packages: just their own header trees, never /usr/include itself.
for tree in fmt nlohmann gsl; do
  copy_tree "/usr/include/$tree" "$prefix/include/$tree"
done
mkdir -p "$prefix/share/cmake" "$prefix/lib/cmake/fmt"
for tree in nlohmann_json Microsoft.GSL; do
  copy_tree "/usr/share/cmake/$tree" "$prefix/share/cmake/$tree"
done
# Debian's fmt config names its shared library; here fmt is header-only under both target names.
fmt_version=$(dpkg-query -W -f='${Version}' libfmt-dev | sed 's/^[0-9]*://; s/[+-].*//')
cat >"$prefix/lib/cmake/fmt/fmt-config.cmake.new" <<'EOF'
if(NOT TARGET fmt::fmt-header-only)
  add_library(fmt::fmt-header-only INTERFACE IMPORTED)
  get_filename_component(_fmt_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set_target_properties(fmt::fmt-header-only PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_fmt_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
  unset(_fmt_prefix)
endif()
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_LINK_LIBRARIES fmt::fmt-header-only)
endif()
EOF
cat >"$prefix/lib/cmake/fmt/fmt-config-version.cmake.new" <<EOF
set(PACKAGE_VERSION "$fmt_version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
take_new "$prefix/lib/cmake/fmt/fmt-config.cmake"
take_new "$prefix/lib/cmake/fmt/fmt-config-version.cmake"
