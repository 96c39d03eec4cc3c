#!/usr/bin/env bash
# Configures and builds the 64-bit Windows program and its test suites in
# BUILD_DIR (cross-built with mingw-w64; build-time tools and the tests run
# under Wine), after scripts/setup_windows.sh has made the libraries.
# Usage: scripts/windows_build.sh BUILD_DIR [TARGET...]   (no target: all)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
cache=$("$src/scripts/setup_windows.sh" | tail -n 1)
[[ -d "$cache/prefix" && -d "$cache/tcc" ]] || { echo "windows: the library cache $cache is incomplete" >&2; exit 1; }
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the clone, so that a fresh clone elsewhere (as CI
  # makes for every run) still finds its objects in the cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$src}
fi
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
    -DFW_WIN_DEPS="$cache/prefix" -DFW_WIN_TCC="$cache/tcc" -DFW_SANITIZE=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$src/scripts/wine_run.sh;$build/wineprefix" "${launcher[@]}" >&2
fi
jobs=${FW_JOBS:-2}
if [[ $# -gt 0 ]]; then
  cmake --build "$build" -j "$jobs" --target "$@"
else
  cmake --build "$build" -j "$jobs"
fi
