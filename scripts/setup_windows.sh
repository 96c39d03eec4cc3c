#!/usr/bin/env bash
# Prepares the 64-bit Windows cross build: installs Debian's mingw-w64 and
# Wine, then cross-builds the libraries Debian does not ship for mingw (SDL2,
# liblzma, FLAC, zstd, libzip, TinyCC) from Debian's own source packages, at
# the versions of the Linux packages, into a cache outside the clone that
# later runs reuse. The last line printed is the cache folder:
#   <cache>/prefix   headers and static libraries (FW_WIN_DEPS of the build)
#   <cache>/tcc      TinyCC for Windows as the program ships it (tools/tcc)
#   <cache>/licenses the licence texts of everything built here
# Usage: scripts/setup_windows.sh [--print]   (--print: only print the folder)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../cmake/mingw-w64.cmake
# Raise when a recipe below changes, so that caches built by an older one are
# not taken for current.
RECIPE=1

# source package  Linux package it must match
libs=(
  "libsdl2 libsdl2-dev"
  "xz-utils liblzma-dev"
  "flac libflac-dev"
  "libzstd libzstd-dev"
  "libzip libzip-dev"
  "tcc libtcc-dev"
)

say() { echo "setup_windows: $*" >&2; }
die() { say "$*"; exit 1; }

if [[ "${1:-}" != "--print" ]]; then
  "$here/setup.sh"
  packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
            wine wine64 dpkg-dev googletest ccache)
  missing=()
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo); fi
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q -o DPkg::Lock::Timeout=600 >&2
    "${sudo[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 \
      "${missing[@]}" >&2
  fi
fi

# The exact source versions of the Linux packages name the cache.
versions=()
for entry in "${libs[@]}"; do
  read -r src bin <<<"$entry"
  v=$(dpkg-query -W -f='${source:Version}' "$bin" 2>/dev/null) || die "$bin is not installed (run scripts/setup.sh)"
  versions+=("$src=$v")
done
key=$(printf '%s\n' "recipe $RECIPE" "${versions[@]}" | sha256sum | cut -c1-12)
root=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/fistwright/mingw-$key
if [[ "${1:-}" == "--print" ]]; then echo "$root"; exit 0; fi

mkdir -p "$root"
exec 9>"$root.lock"
flock 9   # another run building the same cache: wait for it, then reuse
prefix=$root/prefix
work=$root/work
mkdir -p "$prefix" "$work" "$root/licenses"
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
cross=x86_64-w64-mingw32

# Private apt configuration with deb-src lines for the machine's own suites,
# so that the system's apt setup is never touched.
apt_src=$root/apt
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_src/etc"
          -o Dir::State::Lists="$apt_src/lists" -o Dir::Cache="$apt_src/cache"
          -o Debug::NoLocking=1)
fetch_source() {  # fetch_source SRC VERSION: unpacks into $work/SRC, prints nothing
  local src=$1 ver=$2
  if [[ ! -f "$apt_src/updated" ]]; then
    mkdir -p "$apt_src/etc" "$apt_src/lists/partial" "$apt_src/cache/archives/partial"
    local found=0
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f "$f" ]] || continue
      sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_src/etc/$(basename "$f")"
      found=1
    done
    [[ $found -eq 1 ]] || die "no /etc/apt/sources.list.d/*.sources to take the archive from"
    apt-get "${apt_opts[@]}" update -q >&2 || die "apt-get update of the source lists failed"
    touch "$apt_src/updated"
  fi
  rm -rf "$work/$src" "$work/dl-$src" && mkdir -p "$work/dl-$src"
  # The archive keeps only some revisions, and a listed one may not be
  # fetchable: the exact one when it can, else the base version a point
  # release patches, else the newest revision of the same upstream version
  # (same code, other Debian patches); said when so.
  local have v pick="" base=${ver%+deb[0-9]*u[0-9]*} upstream=${ver%-*}
  have=$(apt-cache "${apt_opts[@]}" showsrc "$src" 2>/dev/null | sed -n 's/^Version: //p')
  for v in "$ver" "$base" $(grep -F "$upstream-" <<<"$have" | sort -V -r); do
    grep -qxF "$v" <<<"$have" || continue
    if (cd "$work/dl-$src" && apt-get "${apt_opts[@]}" source -q --download-only "$src=$v" >&2); then
      pick=$v
      break
    fi
    rm -f "$work/dl-$src"/*
  done
  [[ -n "$pick" ]] || die "cannot fetch any source of $src $upstream"
  [[ "$pick" == "$ver" ]] || say "$src $ver cannot be fetched from the archive; building $pick"
  (cd "$work/dl-$src" && dpkg-source --no-check -x ./*.dsc "$work/$src" >&2) \
    || die "cannot unpack the source of $src"
  rm -rf "$work/dl-$src"
}

licences() {  # licences LIB FILE...: keep the licence texts for the package
  local lib=$1; shift
  mkdir -p "$root/licenses/$lib"
  cp "$@" "$root/licenses/$lib/"
}

cmake_lib() {  # cmake_lib SRC SUBDIR FLAGS...
  local src=$1 sub=$2; shift 2
  cmake -S "$work/$src/$sub" -B "$work/$src/_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DFW_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$work/$src/_build" -j "$jobs" >&2
  cmake --install "$work/$src/_build" >&2
}

build_libsdl2() {
  # Static only (the program links it in); no test programs.
  cmake_lib libsdl2 . -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF \
    -DSDL_VULKAN=OFF -DSDL_STATIC_PIC=OFF
  licences SDL2 "$work/libsdl2/LICENSE.txt"
}

build_xz-utils() {
  (cd "$work/xz-utils" && ./configure --host=$cross --prefix="$prefix" CC=$cross-gcc-posix \
     --disable-shared --enable-static --disable-xz --disable-xzdec --disable-lzmadec \
     --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
     --disable-threads >&2 \
   && make -j "$jobs" -C src/liblzma >&2 && make -C src/liblzma install >&2)
  licences liblzma "$work/xz-utils/COPYING"
}

build_flac() {
  cmake_lib flac . -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF \
    -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
  licences FLAC "$work/flac/COPYING.Xiph"
}

build_libzstd() {
  cmake_lib libzstd build/cmake -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
  licences zstd "$work/libzstd/LICENSE"
}

build_libzip() {
  cmake_lib libzip . -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF
  licences libzip "$work/libzip/LICENSE"
}

build_tcc() {
  # The library the program links (as the Linux build links Debian's static
  # one), then the run-time library libtcc1.a that TinyCC links into what it
  # compiles, made by a TinyCC of this machine that targets Windows (the
  # Windows one cannot run here without Wine). tcc/ is TinyCC's folder as the
  # program uses it: libtcc1.a, include/ and lib/.
  local s=$work/tcc out=$root/tcc
  rm -rf "$out" && mkdir -p "$out/lib"
  local defs=(-DTCC_TARGET_PE -DTCC_TARGET_X86_64 -DONE_SOURCE=1)
  printf '#define TCC_VERSION "%s"\n' "$(cat "$s/VERSION")" >"$s/config.h"
  $cross-gcc-posix -O2 "${defs[@]}" -I"$s" -c "$s/libtcc.c" -o "$work/libtcc.o" >&2
  $cross-ar rcs "$prefix/lib/libtcc.a" "$work/libtcc.o"
  cp "$s/libtcc.h" "$prefix/include/"
  gcc -O2 "${defs[@]}" -DCONFIG_TCCDIR="\"$s/win32\"" -I"$s" -o "$work/x86_64-win32-tcc" "$s/tcc.c" -lm -ldl >&2
  local t=$work/x86_64-win32-tcc o=$work/tcc-lib
  mkdir -p "$o"
  local f
  for f in lib/libtcc1.c lib/alloca86_64.S lib/alloca86_64-bt.S win32/lib/chkstk.S win32/lib/crt1.c \
           win32/lib/crt1w.c win32/lib/wincrt1.c win32/lib/wincrt1w.c win32/lib/dllcrt1.c win32/lib/dllmain.c; do
    "$t" -B"$s/win32" -I"$s/include" -c "$s/$f" -o "$o/$(basename "${f%.*}").o" >&2
  done
  "$t" -ar "$out/libtcc1.a" "$o"/*.o >&2
  cp "$s/win32/lib/chkstk.S" "$out/"
  cp "$s/win32/lib/"*.def "$out/lib/"
  cp -r "$s/win32/include" "$out/include"
  cp "$s/include/"*.h "$out/include/"
  licences TinyCC "$s/COPYING"
}

start=$SECONDS
i=0
for entry in "${libs[@]}"; do
  read -r src _ <<<"$entry"
  ver=${versions[$i]#*=}
  i=$((i + 1))
  [[ -f "$root/done-$src" ]] && continue
  t0=$SECONDS
  say "building $src $ver for Windows"
  fetch_source "$src" "$ver"
  "build_$src" || die "building $src failed (log above)"
  rm -rf "$work/$src"
  touch "$root/done-$src"
  say "$src done in $((SECONDS - t0)) s"
done
rm -rf "$work" "$apt_src"
[[ $SECONDS -gt $start ]] && say "libraries ready in $((SECONDS - start)) s"
echo "$root"
