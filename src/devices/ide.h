#pragma once
// The board's IDE drive, as the I/O map and the frame loop reach it.
#include <cstdint>

int ide_read(int reg);
void ide_write(int reg, uint32_t value, int size);
int ide_alt_status();
void ide_devctl(uint32_t value);
void ide_tick(int cycles);
void ide_power_on();
bool ide_use_settings(const char* path);
