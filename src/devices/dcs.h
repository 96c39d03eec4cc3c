#pragma once
// The DCS sound board, as the I/O map and the frame loop reach it.
#include <cstddef>
#include <cstdint>

bool sound_init(const char* dir);
void sound_power_on();
void sound_reset_w(uint32_t value);
void sound_data_w(uint32_t value);
int sound_input_empty();
void sound_run(int cycles);
int sound_rate();
int sound_fetch(int16_t* out, int max);
size_t sound_state(uint8_t* buf, bool load);
