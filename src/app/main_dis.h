#pragma once
// The "--dis" listing: disassembly of the board's memory to standard output.
#include <cstdint>

// Lists count words from addr upward (with SM2_DIS_RAM set, after loading the
// RAM snapshots ram0.bin and ram2.bin of the current directory). Stops early
// at an address outside RAM0, RAM2 and the boot ROM. Returns the exit status.
int main_dis_listing(uint32_t addr, uint32_t count);
