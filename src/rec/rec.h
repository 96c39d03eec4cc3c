#pragma once
// Translated-code dispatch state read by the run loop, the stores and the TLB
// page cache. While no module is in use every address is interpreted.
#include <cstddef>
#include <cstdint>

#include "rec/rec_abi.h"

extern bool rec_enabled;
extern const rec_module_t* rec_mod;  // the module in use, or null
extern uint32_t rec_image_base;   // virtual address of the first translated word
extern uint32_t rec_image_words;
extern uint32_t rec_code_lo;      // physical start of the code image
extern uint32_t rec_code_size;    // its length in bytes
extern rec_fn_t* rec_map;         // function per image word, valid while rec_map_gen == rec_code_gen
extern uint32_t rec_map_gen;
extern uint32_t rec_code_gen;     // bumped by every store into the code image

// The host record given to modules (filled on every call).
const rec_host_t* rec_host_info();
// Takes the module linked into the program into use, if there is one.
bool rec_init();
// Calls a module's entry point and takes the module it returns into use;
// false when it is refused (a null entry point included), with the reason
// in why when a buffer is given.
bool rec_use_module(rec_module_init_fn init, char* why = nullptr, size_t whysz = 0);

// The translated function for pc after rebuilding the map, or null.
rec_fn_t rec_lookup_slow(uint32_t pc);

// Called by the machine reset: stores made before it no longer count.
void rec_reset();
// After a state was loaded from a file: lookups start afresh.
void rec_forget();
// Stops using translated code.
void rec_unload();

constexpr size_t REC_STATE_SIZE = 16;
// Generation counters and map currency for save states; a null buf only
// gives the size.
size_t rec_state(uint8_t* buf, bool load);
// Whether a blob holds a dispatch record rec_state could have saved.
bool rec_state_valid(const uint8_t* buf);
