#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  # build (clang, lld and llvm build the test game's MIPS code, chdman its CHD)
  cmake ninja-build g++ pkg-config clang-14 lld-14 lld llvm-14 mame-tools
  # program
  libsdl2-dev zlib1g-dev liblzma-dev libflac-dev libzstd-dev libzip-dev libstb-dev tcc libtcc-dev
  # tests
  googletest libgtest-dev libgmock-dev qemu-user xvfb xauth libgl1-mesa-dri iproute2 python3 zip
  # the installed tree: its desktop entry is checked by desktop-file-validate
  desktop-file-utils
  # play tests: real X key events and window captures
  xdotool x11-apps
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo); fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q -o DPkg::Lock::Timeout=600
# No recommends: they would pull in large unrelated programs (and mame-tools
# recommends a whole emulator we must not have).
"${sudo[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
