#pragma once
// Translated code as the run loop, the stores and the TLB page cache see it.
// The translator's loader fills this record in when it takes a module into
// use; generated code linked into the program refers to rec_code_lo and
// rec_code_size by these names. While rec_enabled is false every address is
// interpreted.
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
// The translated function for pc after the map is rebuilt, or null; set by
// the loader with the module.
extern rec_fn_t (*rec_lookup_slow)(uint32_t pc);
