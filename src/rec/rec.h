#pragma once
// Translated-code dispatch state read by the run loop, the stores and the TLB
// page cache. While no module is in use every address is interpreted.
#include <cstdint>

#include "rec/rec_abi.h"

extern bool rec_enabled;
extern uint32_t rec_image_base;   // virtual address of the first translated word
extern uint32_t rec_image_words;
extern uint32_t rec_code_lo;      // physical start of the code image
extern uint32_t rec_code_size;    // its length in bytes
extern rec_fn_t* rec_map;         // function per image word, valid while rec_map_gen == rec_code_gen
extern uint32_t rec_map_gen;
extern uint32_t rec_code_gen;     // bumped by every store into the code image

// The translated function for pc after rebuilding the map, or null.
rec_fn_t rec_lookup_slow(uint32_t pc);
