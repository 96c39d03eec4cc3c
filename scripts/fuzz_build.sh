# Sourced by the fuzz scripts: configures the clang build with libFuzzer in
# build-fuzz (set as $b) and builds the named targets.
#   source scripts/fuzz_build.sh TARGET...
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
b=build-fuzz
cmake -S . -B $b -G Ninja -DFW_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build $b -j 2 --target "$@"
