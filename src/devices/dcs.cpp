// The sound board as the rest of the board sees it while the DSP behind it
// is not connected: it takes every command at once and plays nothing.
#include "devices/dcs.h"

bool sound_init(const char*) { return false; }
void sound_power_on() {}
void sound_reset_w(uint32_t) {}
void sound_data_w(uint32_t) {}
int sound_input_empty() { return 1; }
void sound_run(int) {}
int sound_rate() { return 31250; }
int sound_fetch(int16_t*, int) { return 0; }
size_t sound_state(uint8_t*, bool) { return 0; }
