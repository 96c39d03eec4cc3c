#!/usr/bin/env bash
# Builds the shader preset reader's fuzz target with clang and runs it for
# SECONDS (default 600) on a seed corpus of hand-made presets.
#   scripts/fuzz_shaders.sh [SECONDS]
secs=${1:-600}
source "$(dirname "$0")/fuzz_build.sh" shader_preset_fuzz
seeds=$b/shader_seeds corpus=$b/shader_corpus
mkdir -p $seeds $corpus
if [[ ! -f $seeds/done ]]; then
  printf 'shaders = 2\nshader0 = a.glsl\nshader1 = "b.glsl"\nscale_type0 = viewport\nscale_x1 = 2.5 # x\nalias0 = One\nfilter_linear2 = false\n' >$seeds/two.glslp
  printf '#reference "r.glslp"\nshader0 = b.glsl // mine\ntextures = "L;M"\nL = a.glsl\nL_wrap_mode = repeat\nparameters = "A;B"\nA = 0.25\nB=2\n' >$seeds/ref.glslp
  printf '#reference "self.glslp"\r\nshaders=1\r' >$seeds/self.glslp
  printf '#version 130\n#pragma parameter X "Some x" 0.5 0.0 1.0 0.05\n#pragma parameter Y ""\n1 2 3\nA=0.5;B=3\n' >$seeds/source.glsl
  touch $seeds/done
fi
work=$(mktemp -d /dev/shm/fw-shader-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
FW_SHADER_FUZZ_DIR=$work $b/tests/frontend/shaders/shader_preset_fuzz $corpus $seeds -max_total_time=$secs -max_len=8192 \
  -print_final_stats=1 2>&1 | tail -25
