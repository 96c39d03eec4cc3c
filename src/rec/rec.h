#pragma once
// Taking translated-code modules into use; the dispatch record they fill is
// the CPU's (cpu_dispatch_t in cpu/cpu.h).
#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"
#include "rec/rec_abi.h"

// The game in use ("sm1", "sm2"): modules are made for one game and refused
// by the other.
void rec_set_game(const char* id);
const char* rec_game();

// The host record given to modules: the same for every machine.
const rec_host_t* rec_host_info();
// Takes the module linked into the program into use, if there is one.
bool rec_init(cpu_ctx_t* c);
// Calls a module's entry point and takes the module it returns into use;
// false when it is refused (a null entry point included), with the reason
// in why when a buffer is given.
bool rec_use_module(cpu_ctx_t* c, rec_module_init_fn init, char* why = nullptr, size_t whysz = 0);

// Called by the machine reset: stores made before it no longer count.
void rec_reset(cpu_ctx_t* c);
// After a state was loaded from a file: lookups start afresh.
void rec_forget(cpu_ctx_t* c);
// Stops using translated code.
void rec_unload(cpu_ctx_t* c);

constexpr size_t REC_STATE_SIZE = 16;
// Generation counters and map currency for save states; a null buf only
// gives the size.
size_t rec_state(cpu_ctx_t* c, uint8_t* buf, bool load);
// Whether a blob holds a dispatch record rec_state could have saved.
bool rec_state_valid(const uint8_t* buf);
