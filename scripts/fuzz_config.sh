#!/usr/bin/env bash
# Builds the settings-file fuzz target with clang and runs it for SECONDS
# (default 600) on a seed corpus: the defaults as the program writes them and
# a few hand-made files.
#   scripts/fuzz_config.sh [SECONDS]
secs=${1:-600}
source "$(dirname "$0")/fuzz_build.sh" config_fuzz fistwright
seeds=$b/config_seeds corpus=$b/config_corpus
mkdir -p $seeds $corpus
if [[ ! -f $seeds/done ]]; then
  tmp=$(mktemp -d)
  SM2_CONSOLE=1 $b/fistwright --game sm2 --data-dir "$tmp" --headless 1 >/dev/null 2>&1 || true
  cp "$tmp/sm2.ini" $seeds/defaults.ini
  rm -rf "$tmp"
  printf '[Video]\nFULLSCREEN = YES\nfilter = blurry\n[audio]\nvolume = 5x\n[keyboard]\np1_up = Keypad 8\n' >$seeds/mixed.ini
  printf '[gamepad]\nmenu = lefttrigger\ncoin = righttrigger\n[system]\nrewind = perhaps\nrewind_mb = -1\n' >$seeds/pads.ini
  printf '[game]\nversion = %s\nblood = none\r\n[video\nsmooth = yes\n' "$(head -c 3000 /dev/zero | tr '\0' x)" >$seeds/long.ini
  touch $seeds/done
fi
# The target saves into a folder of memory-backed storage when there is some.
work=$(mktemp -d /dev/shm/fw-config-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
# Standard error is closed for the target (the loader's messages would drown
# libFuzzer's own report, which still comes through).
FW_CONFIG_FUZZ_DIR=$work $b/tests/settings/config_fuzz $corpus $seeds -max_total_time=$secs -max_len=8192 \
  -close_fd_mask=2 -print_final_stats=1 2>&1 | tail -25
