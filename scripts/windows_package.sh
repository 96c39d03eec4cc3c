#!/usr/bin/env bash
# Builds the Windows program and packs it for players: a folder and a zip of
# it, with fistwright.exe (linked statically: no DLLs beside it), TinyCC's
# folder as tools/tcc, the README and the licences of everything shipped.
# Usage: scripts/windows_package.sh [BUILD_DIR]   (default build/win)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/win}
"$src/scripts/windows_build.sh" "$build" fistwright
cache=$("$src/scripts/setup_windows.sh" --print)
version=$(sed -n 's/^project(fistwright VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
name=fistwright-$version-win64
out=$build/package/$name
rm -rf "$out" "$build/package/$name.zip"
mkdir -p "$out/tools" "$out/licenses"
x86_64-w64-mingw32-strip -o "$out/fistwright.exe" "$build/fistwright.exe"
cp -r "$cache/tcc" "$out/tools/tcc"
cp "$src/README.md" "$out/"
cp -r "$cache/licenses/." "$out/licenses/"
# What the compiler and Debian's mingw packages put into the program.
for doc in libz-mingw-w64-dev:zlib libstb-dev:stb gcc-mingw-w64-base:gcc-runtime mingw-w64-x86-64-dev:mingw-w64; do
  mkdir -p "$out/licenses/${doc#*:}"
  cp "/usr/share/doc/${doc%%:*}/copyright" "$out/licenses/${doc#*:}/copyright"
done
(cd "$build/package" && zip -qr "$name.zip" "$name")
echo "windows: $out and $out.zip ($(du -sh "$out" | cut -f1) unpacked, $(du -h "$out.zip" | cut -f1) zipped)"
