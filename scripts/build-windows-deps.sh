#!/usr/bin/env bash
# Cross-builds the server's third-party libraries for x86_64-w64-mingw32 from
# Debian's own source packages, as static libraries, into a prefix outside the
# repository:
#   scripts/build-windows-deps.sh [--prefix DIR] [--jobs N] [--list|--check]
#     DIR defaults to $CORVANE_MINGW_DEPS or ~/.cache/corvane/mingw-deps.
#     --list   prints which parts are installed, stale (their patches changed)
#              and missing.
#     --check  builds nothing; exit status 0 when every part is installed and
#              up to date.
# Each part is built only when missing (a stamp in DIR/.stamps, naming its
# version and the patches it was built with) and the time each step took is
# printed and kept in DIR/timings.log; a part that was stopped half-way
# resumes where it stopped. A part is built again when its patches
# (scripts/windows-deps-patches/PART/*.patch, applied to Debian's source in
# name order) changed since it was built. Sources and build
# trees live beside the prefix (DIR-src, DIR-build); they may be deleted
# after a build.
#
# Sources come from `apt-get source` at the version of the installed Linux
# package (so the cross-built protobuf and gRPC match the host's protoc and
# grpc_cpp_plugin, which the cross build uses as its code generators). The
# script adds a deb-src entry for this and removes it again.
#
# Builds run under `nice -n 19` with CORVANE_DEPS_JOBS (default: one a core) jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
triple=x86_64-w64-mingw32
prefix=${CORVANE_MINGW_DEPS:-$HOME/.cache/corvane/mingw-deps}
jobs=${CORVANE_DEPS_JOBS:-$(nproc)}
list_only=0
check_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --list) list_only=1; shift ;;
    --check) check_only=1; shift ;;
    -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
    *) echo "build-windows-deps: unknown argument: $1" >&2; exit 2 ;;
  esac
done
case "$jobs" in ''|*[!0-9]*) echo "build-windows-deps: --jobs needs a number" >&2; exit 2 ;; esac
prefix=$(realpath -m "$prefix")
case "$prefix/" in
  "$here"/*) echo "build-windows-deps: the prefix must lie outside the repository" >&2; exit 2 ;;
esac
if [ "$check_only" = 1 ] && [ ! -d "$prefix" ]; then exit 1; fi
mkdir -p "$prefix"
srcroot="$prefix-src"
buildroot="$prefix-build"
stamps="$prefix/.stamps"
mkdir -p "$stamps" "$srcroot" "$buildroot"

# Part, Debian source package, installed package whose source version is used.
# In build order: each part's dependencies come before it.
parts=(
  "winpthreads mingw-w64 mingw-w64-x86-64-dev"
  "zlib zlib zlib1g-dev"
  "c-ares c-ares libc-ares-dev"
  "cli11 cli11 libcli11-dev"
  "googletest googletest libgtest-dev"
  "libpng libpng1.6 libpng-dev"
  "re2 re2 libre2-dev"
  "abseil abseil libabsl-dev"
  "protobuf protobuf protobuf-compiler"
  "openssl openssl libssl-dev"
  "grpc grpc protobuf-compiler-grpc"
  "onetbb onetbb libtbb-dev"
  "icu icu libicu-dev"
)

patch_dir=$here/scripts/windows-deps-patches
patches_of() {  # patches_of PART: its patch files, in the order they apply
  local f
  for f in "$patch_dir/$1"/*.patch; do
    [ -e "$f" ] && echo "$f"
  done
  return 0
}
stamp_text() {  # stamp_text PART INSTALLED-PACKAGE: what the part's stamp says once built
  local ver patches
  ver=$(dpkg-query -W -f='${source:Version}' "$2" 2>/dev/null || echo unknown)
  patches=$(patches_of "$1")
  if [ -n "$patches" ]; then
    # shellcheck disable=SC2086 # one path a line, none with spaces
    echo "$ver patches $(cat $patches | sha256sum | cut -c1-16)"
  else
    echo "$ver"
  fi
}

missing=()
for p in "${parts[@]}"; do
  set -- $p
  if [ -e "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$(stamp_text "$1" "$3")" ]; then
    [ "$list_only" = 1 ] && echo "installed: $1 ($(cat "$stamps/$1"))"
  else
    if [ "$list_only" = 1 ]; then
      if [ -e "$stamps/$1" ]; then echo "stale:     $1 (built as $(cat "$stamps/$1"))"; else echo "missing:   $1"; fi
    fi
    missing+=("$p")
  fi
done
[ "$list_only" = 1 ] && exit 0
if [ "$check_only" = 1 ]; then
  [ ${#missing[@]} -eq 0 ]
  exit
fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "build-windows-deps: every part is installed in $prefix"
  exit 0
fi

for tool in $triple-gcc-posix $triple-g++-posix cmake ninja make patch perl dpkg-source protoc grpc_cpp_plugin; do
  command -v "$tool" >/dev/null || { echo "build-windows-deps: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

fmt_time() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
step_start=0
step() {  # step NAME: starts timing a step
  step_name=$1
  step_start=$SECONDS
  echo "=== $step_name: started $(date -u +%H:%M:%S) UTC ==="
}
step_done() {
  local took=$((SECONDS - step_start))
  echo "=== $step_name: done in $(fmt_time $took) ==="
  echo "$(date -u +%FT%TZ) $step_name $(fmt_time $took)" >>"$prefix/timings.log"
}

# --- Sources --------------------------------------------------------------
# One deb-src entry, mirroring the system's deb entries, present only while
# the sources are fetched.
# The entry mirrors the system's deb entries: deb822 (debian.sources) or the
# one-line format (sources.list).
if [ -e /etc/apt/sources.list.d/debian.sources ]; then
  deb_src=/etc/apt/sources.list.d/corvane-mingw-deps-src.sources
  deb_src_text() { awk '/^Types:/ { print "Types: deb-src"; next } { print }' /etc/apt/sources.list.d/debian.sources; }
else
  deb_src=/etc/apt/sources.list.d/corvane-mingw-deps-src.list
  deb_src_text() { sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list; }
fi
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
remove_deb_src() {
  if [ -e "$deb_src" ]; then
    "${sudo_cmd[@]}" rm -f "$deb_src"
    # Drop the source indexes again, so apt is as it was.
    "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1 || true
  fi
}
trap remove_deb_src EXIT

sources_to_fetch=()
for p in "${missing[@]}"; do
  set -- $p
  ver=$(dpkg-query -W -f='${source:Version}' "$3" 2>/dev/null || true)
  wanted=$2
  [ -n "$ver" ] && wanted="$2=$ver"
  if ! ls -d "$srcroot/$2"-*/ >/dev/null 2>&1 || [ ! -e "$srcroot/.fetched-$2" ]; then
    sources_to_fetch+=("$wanted")
  fi
done
if [ ${#sources_to_fetch[@]} -gt 0 ]; then
  step "sources (${sources_to_fetch[*]})"
  if [ ! -e "$deb_src" ]; then
    {
      echo "# Added by corvane scripts/build-windows-deps.sh; removed when it ends."
      deb_src_text
    } | "${sudo_cmd[@]}" tee "$deb_src" >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  for wanted in "${sources_to_fetch[@]}"; do
    name=${wanted%%=*}
    rm -rf "$srcroot/$name"-[0-9]*/
    # The installed version first; when the archive no longer has its source
    # (a point release replaced it), the archive's current one, except for
    # the two whose code generators run on the host.
    if ! (cd "$srcroot" && apt-get source -qq "$wanted" >/dev/null 2>&1); then
      case "$name" in
        protobuf|grpc)
          echo "build-windows-deps: the source of $wanted is not in the archive; the host's code generator would not match" >&2
          exit 1 ;;
      esac
      echo "build-windows-deps: $wanted not in the archive; taking the archive's $name"
      if ! (cd "$srcroot" && apt-get source -qq "$name" >/dev/null 2>&1); then
        echo "build-windows-deps: the archive's current $name failed too; taking the release's"
        (cd "$srcroot" && apt-get source -qq "$name/$(. /etc/os-release && echo "$VERSION_CODENAME")" >/dev/null)
      fi
    fi
    touch "$srcroot/.fetched-$name"
  done
  remove_deb_src
  step_done
fi

srcdir() {  # srcdir SOURCE-PACKAGE: the unpacked tree
  local d
  d=$(ls -d "$srcroot/$1"-[0-9]*/ 2>/dev/null | head -n1)
  [ -n "$d" ] || { echo "build-windows-deps: no source tree for $1" >&2; exit 1; }
  echo "${d%/}"
}

apply_patches() {  # apply_patches PART SOURCE-PACKAGE: each of the part's patches, once
  local src f
  src=$(srcdir "$2")
  while IFS= read -r f; do
    [ -n "$f" ] || continue
    if patch -d "$src" -p1 -R --dry-run -s -f <"$f" >/dev/null 2>&1; then
      continue  # applied already
    fi
    echo "build-windows-deps: applying ${f#"$here"/}"
    patch -d "$src" -p1 -N -s <"$f"
  done < <(patches_of "$1")
}

# --- Build helpers --------------------------------------------------------
export CORVANE_MINGW_PREFIX="$prefix"
# Windows 10 Win32 APIs (condition variables, inet_pton, ...).
winflags="-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00"
# Large generated sources (descriptors, upb tables) exceed COFF's default
# section count.
bigobj="-Wa,-mbig-obj"
run() { nice -n 19 "$@"; }

cmake_configure() {  # cmake_configure NAME SOURCE-DIR [CMAKE ARGS...]
  local name=$1 src=$2; shift 2
  local b="$buildroot/$name"
  # A part that was stopped half-way (a session's end, a reboot) resumes in
  # its build tree: configuring again keeps what is built. A tree left by
  # another source version is started afresh.
  if [ -e "$b/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$src" "$b/CMakeCache.txt"; then
    rm -rf "$b"
  fi
  run cmake -S "$src" -B "$b" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-w64.cmake" \
    -DCORVANE_MINGW_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$winflags $bigobj" -DCMAKE_CXX_FLAGS="$winflags $bigobj" \
    -DCMAKE_CXX_STANDARD=17 \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    "$@"
}
cmake_part() {  # cmake_part NAME SOURCE-DIR [CMAKE ARGS...]: configure, build, install
  cmake_configure "$@"
  run cmake --build "$buildroot/$1" -j "$jobs"
  run cmake --install "$buildroot/$1"
}

build_winpthreads() {
  # mingw-w64's POSIX thread library, which the toolchain links into every
  # program (-lpthread), rebuilt with this project's patches; programs built
  # against the prefix find this copy before the toolchain's own
  # (cmake/CorvaneDependencies.cmake).
  local s b="$buildroot/winpthreads"
  s=$(srcdir mingw-w64)/mingw-w64-libraries/winpthreads
  rm -rf "$b"; mkdir -p "$b"
  (cd "$b" && CC=$triple-gcc-posix run "$s/configure" --host=$triple --prefix="$prefix" \
     --libdir="$prefix/lib" --enable-static --disable-shared >/dev/null)
  run make -C "$b" -j "$jobs"
  run make -C "$b" install
}
build_zlib() {
  local s b="$buildroot/zlib"
  s=$(srcdir zlib)
  # The static library and its headers only (Debian's source has no win32/
  # directory, so zlib's DLL with its resource script cannot be built).
  cmake_configure zlib "$s"
  run cmake --build "$b" -j "$jobs" --target zlibstatic
  mkdir -p "$prefix/lib" "$prefix/include"
  install -m 644 "$b/libzlibstatic.a" "$prefix/lib/libz.a"
  install -m 644 "$s/zlib.h" "$b/zconf.h" "$prefix/include/"
}
build_c-ares() {
  # c-ares sets its own _WIN32_WINNT. Its inet_net_pton.c uses INADDRSZ, which
  # only glibc's <arpa/nameser_compat.h> defines (fixed upstream in 1.19).
  cmake_part c-ares "$(srcdir c-ares)" -DCARES_STATIC=ON -DCARES_SHARED=OFF \
    -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF -DCMAKE_C_FLAGS="-DINADDRSZ=4 $bigobj"
}
build_cli11() {
  cmake_part cli11 "$(srcdir cli11)" -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF \
    -DCLI11_BUILD_DOCS=OFF -DCLI11_PRECOMPILED=OFF
}
build_googletest() {
  cmake_part googletest "$(srcdir googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}
build_libpng() {
  cmake_part libpng "$(srcdir libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_ROOT="$prefix"
}
build_re2() {
  # Debian's source drops RE2's generated tables and makes them again at build
  # time from the Unicode data files of the unicode-data package.
  local src
  src=$(srcdir re2)
  if [ ! -f "$src/re2/perl_groups.cc" ]; then
    perl "$src/re2/make_perl_groups.pl" > "$src/re2/perl_groups.cc.new"
    mv "$src/re2/perl_groups.cc.new" "$src/re2/perl_groups.cc"
  fi
  local table
  for table in groups casefold; do
    if [ ! -f "$src/re2/unicode_$table.cc" ]; then
      (cd "$src/re2" && python3 "make_unicode_$table.py") > "$src/re2/unicode_$table.cc.new"
      mv "$src/re2/unicode_$table.cc.new" "$src/re2/unicode_$table.cc"
    fi
  done
  cmake_part re2 "$src" -DRE2_BUILD_TESTING=OFF
}
build_abseil() {
  cmake_part abseil "$(srcdir abseil)" -DABSL_PROPAGATE_CXX_STD=ON -DABSL_ENABLE_INSTALL=ON
}
build_protobuf() {
  # The libraries only (libprotoc for gRPC's code generator support): the
  # code generator is the host's protoc of the same Debian version.
  cmake_part protobuf "$(srcdir protobuf)" -Dprotobuf_BUILD_TESTS=OFF \
    -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=ON \
    -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF
}
build_openssl() {
  local s b="$buildroot/openssl"
  s=$(srcdir openssl)
  rm -rf "$b"; mkdir -p "$b"
  # Libraries and headers only; no programs, engines or documentation.
  (cd "$b" && run perl "$s/Configure" mingw64 --cross-compile-prefix=$triple- \
     --prefix="$prefix" --libdir=lib no-shared no-tests no-engine no-module \
     no-dso $winflags)
  run make -C "$b" -j "$jobs" build_libs
  run make -C "$b" install_dev
}
build_grpc() {
  # The C++ libraries only: no tests, examples or code generator plugins
  # (the host's protoc and grpc_cpp_plugin of the same Debian version
  # generate the code, also that of the reflection library, which needs
  # gRPC_BUILD_CODEGEN).
  cmake_part grpc "$(srcdir grpc)" \
    -DgRPC_INSTALL=ON -DgRPC_BUILD_TESTS=OFF -DgRPC_BUILD_CODEGEN=ON \
    -DgRPC_BUILD_CSHARP_EXT=OFF \
    -DgRPC_BUILD_GRPC_CPP_PLUGIN=OFF -DgRPC_BUILD_GRPC_CSHARP_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_NODE_PLUGIN=OFF -DgRPC_BUILD_GRPC_OBJECTIVE_C_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_PHP_PLUGIN=OFF -DgRPC_BUILD_GRPC_PYTHON_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_RUBY_PLUGIN=OFF \
    -DgRPC_ABSL_PROVIDER=package -DgRPC_CARES_PROVIDER=package \
    -DgRPC_PROTOBUF_PROVIDER=package -DgRPC_PROTOBUF_PACKAGE_TYPE=CONFIG \
    -DgRPC_RE2_PROVIDER=package -DgRPC_SSL_PROVIDER=package -DgRPC_ZLIB_PROVIDER=package \
    -DgRPC_BENCHMARK_PROVIDER=none \
    -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON -DZLIB_ROOT="$prefix" \
    -DProtobuf_PROTOC_EXECUTABLE="$(command -v protoc)" \
    -D_gRPC_PROTOBUF_PROTOC_EXECUTABLE="$(command -v protoc)"
}
build_onetbb() {
  cmake_part onetbb "$(srcdir onetbb)" -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF \
    -DTBBMALLOC_BUILD=OFF -DTBB_ENABLE_IPO=OFF
}
build_icu() {
  local s host="$buildroot/icu-host" b="$buildroot/icu"
  s=$(srcdir icu)/source
  # ICU's cross build runs the tools of a build for this machine.
  if [ ! -e "$host/.built" ]; then
    rm -rf "$host"; mkdir -p "$host"
    (cd "$host" && run "$s/configure" --disable-tests --disable-samples --disable-extras \
       --disable-icuio --disable-layoutex)
    run make -C "$host" -j "$jobs"
    touch "$host/.built"
  fi
  rm -rf "$b"; mkdir -p "$b"
  (cd "$b" && CFLAGS="$winflags" CXXFLAGS="$winflags -std=c++17" \
     CC=$triple-gcc-posix CXX=$triple-g++-posix run "$s/configure" \
     --host=$triple --with-cross-build="$host" --prefix="$prefix" \
     --enable-static --disable-shared --with-data-packaging=static \
     --disable-tests --disable-samples --disable-extras --disable-icuio \
     --disable-layoutex --disable-tools)
  run make -C "$b" -j "$jobs"
  run make -C "$b" install
  # MinGW static ICU is named libsicu*.a; CMake's FindICU looks for libicu*.a.
  local l
  for l in uc in dt; do
    ln -sf "libsicu$l.a" "$prefix/lib/libicu$l.a"
  done
}

total_start=$SECONDS
for p in "${missing[@]}"; do
  set -- $p
  step "$1"
  rm -f "$stamps/$1"
  apply_patches "$1" "$2"
  "build_$1"
  stamp_text "$1" "$3" >"$stamps/$1"
  step_done
done
echo "build-windows-deps: all parts installed in $prefix in $(fmt_time $((SECONDS - total_start)))"
