#!/usr/bin/env bash
# Builds the netplay packet fuzz target with clang and runs it for SECONDS
# (default 600) on a seed corpus of well-formed packets in each session state.
#   scripts/fuzz_netplay.sh [SECONDS]
secs=${1:-600}
source "$(dirname "$0")/fuzz_build.sh" netplay_fuzz
seeds=$b/netplay_seeds3 corpus=$b/netplay_corpus
mkdir -p $seeds $corpus
if [[ ! -f $seeds/done ]]; then
  # record: flags, length (2 bytes, low first), the packet after "SM2N".
  # (Flags 0x20: from the peer, 32 ms; 0x22: the same with the HELLO's cookie right.)
  hello='\x01\x03\x00\x00\x00\x34\x12\x00\x00\x00\x00\x00\x00\x78\x56\x00\x00\x00\x00\x00\x00\x02'
  for st in 0 1 2 3 4 5 6 14 17; do
    s=$(printf '\\x%02x' $st)
    printf "$s"'\x20\x16\x00'"$hello" >$seeds/hello$st
    # HELLO, then the HELLO with its cookie echoed, then all disk chunks acknowledged.
    printf "$s"'\x20\x16\x00'"$hello"'\x22\x1e\x00'"$hello"'\0\0\0\0\0\0\0\0\x20\x05\x00\x04\xff\xff\xff\xff' >$seeds/cookie_hello$st
    printf "$s"'\x20\x09\x00\x08\xef\xcd\xab\x89\x67\x45\x23\x01' >$seeds/cookie$st
    printf "$s"'\x20\x08\x00\x02\x00\x02\xff\xff\xff\xff\x01' >$seeds/welcome$st
    printf "$s"'\x20\x05\x00\x04\xff\xff\xff\xff' >$seeds/ack$st
    printf "$s"'\x20\x01\x00\x05' >$seeds/start$st
    printf "$s"'\x20\x02\x00\x07\x01' >$seeds/bye$st
    # INPUT: ack 1001, first 1002, 2 inputs, frame 1003, adv 0, hf 1000, hash, time, echo.
    printf "$s"'\x22\x30\x00\x06\xe9\x03\x00\x00\xea\x03\x00\x00\x02\x11\x00\x22\x00\xeb\x03\x00\x00\x00\x00\xe8\x03\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x10\x27\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >$seeds/input$st
  done
  touch $seeds/done
fi
# Standard error is closed for the target (its netplay lines would drown
# libFuzzer's own report, which still comes through).
$b/tests/netplay/netplay_fuzz $corpus $seeds -max_total_time=$secs -max_len=4096 \
  -close_fd_mask=2 -print_final_stats=1 2>&1 | tail -25
