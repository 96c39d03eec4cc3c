#pragma once
// A board for CPU tests: the I/O map is a console for the test programs and
// a log of every other access.
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu.h"

// Physical registers of the test board.
constexpr uint32_t TB_CONSOLE = 0x1F000000;  // write: one character
constexpr uint32_t TB_DONE = 0x1F000004;     // write: the program's exit value
constexpr uint32_t TB_UNEXPECTED = 0x1F000008;  // write: Cause of an unhandled exception
constexpr uint32_t TB_IRQ = 0x1F00000C;         // write: interrupt line 0 raised (non-zero) or lowered

struct tb_access_t {
    bool write;
    uint32_t pa, value;
    int size;
};

struct test_board_t {
    std::string console;
    bool done = false;
    int exit_value = 0;
    bool unexpected = false;
    uint32_t read_value = 0;  // what other reads return
    std::vector<tb_access_t> log;
};

extern test_board_t tb;
// The CPU the test board is plugged into.
extern cpu_ctx_t tb_cpu;

// Plugs the test board into the CPU, resets the CPU, memory and board, loads a boot ROM image; false with a
// message when the file cannot be read.
bool tb_boot(const std::string& rom_path, std::string* err);
// Runs until the program writes TB_DONE or the cycle budget is spent;
// returns the console text followed by "exit N\n".
std::string tb_run_program(uint64_t budget);
// Places instruction words in RAM2 at KSEG0 0x88000000 + off and points pc there.
void tb_load_code(uint32_t va, const std::vector<uint32_t>& words);
// Output of a host program.
std::string tb_capture(const std::string& cmd);
