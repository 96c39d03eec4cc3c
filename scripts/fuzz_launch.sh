#!/usr/bin/env bash
# Builds the launch fuzz target with clang and runs it for SECONDS (default
# 600) on seed zips of the test game's files.
#   scripts/fuzz_launch.sh [SECONDS]
secs=${1:-600}
source "$(dirname "$0")/fuzz_build.sh" launch_fuzz testgame
seeds=$b/launch_seeds corpus=$b/launch_corpus
mkdir -p $seeds $corpus
if [[ ! -f $seeds/done ]]; then
  tg=$b/testgame
  zip -q -j -0 $seeds/stored.zip $tg/sm1/sm-l14.u98 $tg/sm1/u10-l1 $tg/sm1/svmom.chd
  zip -q -j -9 $seeds/deflated.zip $tg/sm1/sm-l15d.u98 $tg/sm1/svmom.chd
  zip -q -j -9 $seeds/other.zip $tg/sm2/svmom2.chd
  touch $seeds/done
fi
work=$(mktemp -d /dev/shm/fw-launch-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
FW_LAUNCH_FUZZ_DIR=$work $b/tests/app/launch_fuzz $corpus $seeds -max_total_time=$secs -max_len=1200000 \
  -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 2>&1 | tail -25
