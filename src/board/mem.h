#pragma once
// The board's I/O map: every CPU access whose physical address is not RAM0,
// RAM2 or the boot ROM.
#include <cstdint>

// size is 1, 2 or 4; the result is the accessed lane, zero-extended.
uint32_t io_read(uint32_t pa, int size);
// For sizes 1 and 2 the value sits in the low bits and is moved to its lane.
void io_write(uint32_t pa, uint32_t value, int size);

// The framebuffer to show: the copy latched at vertical blank when there is
// one, else the live buffer that video control bit 2 selects.
const uint8_t* video_base();
// Latches the live framebuffer (start of vertical blank).
void video_vblank();
// Drops the latched frame (reset, state restore).
void video_invalidate();
