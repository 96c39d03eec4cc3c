#pragma once
// Taking translated-code modules into use; the dispatch record they fill is
// the CPU's (cpu/cpu_dispatch.h).
#include <cstddef>
#include <cstdint>

#include "cpu/cpu_dispatch.h"
#include "rec/rec_abi.h"

extern const rec_module_t* rec_mod;  // the module in use, or null

// The game in use ("sm1", "sm2"): modules are made for one game and refused
// by the other.
void rec_set_game(const char* id);
const char* rec_game();

// The host record given to modules (filled on every call).
const rec_host_t* rec_host_info();
// Takes the module linked into the program into use, if there is one.
bool rec_init();
// Calls a module's entry point and takes the module it returns into use;
// false when it is refused (a null entry point included), with the reason
// in why when a buffer is given.
bool rec_use_module(rec_module_init_fn init, char* why = nullptr, size_t whysz = 0);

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
