#pragma once
// The board's IDE drive, as the I/O map and the frame loop reach it.
#include <cstddef>
#include <cstdint>

int ide_read(int reg);
void ide_write(int reg, uint32_t value, int size);
int ide_alt_status();
void ide_devctl(uint32_t value);
void ide_tick(int cycles);
void ide_power_on();
bool ide_use_settings(const char* path);

// The disk's 32 KB settings area (sectors 0-63) as the game sees it. Whoever
// changes it through this pointer sets the ide_dirty flags of the 4 KB pages
// it touched and calls ide_tracked_changed().
uint8_t* ide_tracked();
extern uint8_t ide_dirty[8];
// Marks the settings area unsaved (ide_flush writes it).
void ide_tracked_changed();
// The drive record's state blob; a null buf only gives the size.
size_t ide_state(void* buf, bool load);
