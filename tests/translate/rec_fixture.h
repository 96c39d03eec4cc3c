#pragma once
// Translated code in tests: build a module from the current RAM with a real
// compiler, load it, and check translated functions against the interpreter
// call by call.
#include <cstdint>
#include <string>
#include <vector>

#include "rec/rec_abi.h"
#include "translate/recomp.h"

// Translates RAM as it stands, compiles the sources with the compiler
// ("cc", "clang-14" or "tcc") at -O1, links a module under a fresh path and
// loads it. Returns its entry point, or null with the reason in err (the
// compiler's output included).
rec_module_init_fn rf_build(const std::string& compiler, recomp_result_t* res, std::string* err);

// Builds with cc (with TinyCC where the host's compilers cannot run) and
// takes the module into use; false with the reason.
bool rf_adopt(std::string* err);

// Runs the CPU from its current state for up to budget cycles or until the
// test board's program is done. Every translated function the dispatcher
// would call is called once from a saved state and then the same
// instructions are interpreted from that state; registers, HI/LO, pc, npc,
// cycles, CP0, the page cache, the code generation, the I/O log and every
// written RAM page must agree. Returns the first difference, or "".
std::string rf_lockstep(uint64_t budget, uint64_t* calls);

// Resets the board (second game's profile, no module in use) and places the
// clang-built program's RAM2 image at 0x88000000 with pc there (test
// programs only: rec_load.cpp).
void rf_load_program(const std::string& name);

// The hash of the CPU's state blob after every slice of a run in slices of
// pseudo-random lengths (1 to 700 cycles), from the current state until
// the test board's program is done or the clock reaches cycle limit.
std::vector<uint64_t> rf_run_slices(uint64_t limit);
// "" when two runs agree after every slice; else where they part.
std::string rf_same_slices(const std::vector<uint64_t>& translated, const std::vector<uint64_t>& interpreted);
