#!/usr/bin/env bash
# Builds the CHD fuzz target with clang and runs it for SECONDS (default 300)
# on a seed corpus of small chdman-made images.
#   scripts/fuzz_chd.sh [SECONDS]
secs=${1:-300}
source "$(dirname "$0")/fuzz_build.sh" chd_fuzz
seeds=$b/chd_seeds corpus=$b/chd_corpus
mkdir -p $seeds $corpus
if [[ ! -f $seeds/done ]]; then
  # 64 KiB of text, tones and zeros: every codec finds something to keep.
  python3 - "$seeds/in.raw" <<'PY'
import math, struct, sys
d = bytearray(65536)
for i in range(0, 16384, 64): d[i:i+40] = (b"sector %5d: the quick brown fox jumps    " % (i // 512))[:40]
for i in range(16384, 40960, 4): d[i:i+4] = struct.pack("<hh", int(9000*math.sin(i/90)), int(4000*math.sin(i/31)))
open(sys.argv[1], "wb").write(d)
PY
  for c in none zlib lzma huff flac zlib,lzma,huff,flac; do
    for hs in 512 4096; do
      chdman createhd -f -c $c -hs $hs -chs 16,4,2 -i $seeds/in.raw -o "$seeds/${c//,/_}_$hs.chd" >/dev/null 2>&1
    done
  done
  rm $seeds/in.raw
  touch $seeds/done
fi
$b/tests/devices/chd_fuzz $corpus $seeds -max_total_time=$secs -max_len=131072 -rss_limit_mb=2048 \
  -print_final_stats=1 2>&1 | tail -25
