#!/usr/bin/env bash
# Builds the state-file fuzz target (the whole board with its real devices,
# running the test game) with clang and runs it for SECONDS (default 1200)
# in one process, on seeds the target writes of the game playing sounds.
#   scripts/fuzz_state.sh [SECONDS]
secs=${1:-1200}
source "$(dirname "$0")/fuzz_build.sh" fuzz_state_file
seeds=$b/state_seeds corpus=$b/state_corpus work=$b/state_work
mkdir -p $seeds $corpus $work
FW_FUZZ_SEED=$seeds FW_FUZZ_WORK=$work $b/tests/state/fuzz_state_file -runs=0 >/dev/null 2>&1
# Room for a page or two to grow; the seed is the largest valid file here.
max=$(( $(stat -c %s $seeds/playing.state) + 16384 ))
FW_FUZZ_WORK=$work $b/tests/state/fuzz_state_file $corpus $seeds -max_total_time=$secs -max_len=$max \
  -rss_limit_mb=4096 -print_final_stats=1 2>&1 | tail -25
