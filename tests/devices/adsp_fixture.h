#pragma once
// Runs assembled programs on the DSP core with a plain board behind the
// hooks: 16K words of external program and data memory, a sample list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/adsp.h"
#include "dspasm.h"

struct adsp_board_t {
    uint32_t pm[0x4000];
    uint16_t dm[0x4000];
    std::vector<int16_t> samples;
    std::vector<double> rates;
    int reboots;
};

extern adsp_board_t board;

// Assembles the source (failing the test on errors), powers the core on,
// loads program words (internal RAM or the board's) and data, returns the
// symbols.
dspasm_program_t adsp_load(const std::string& source);

// Symbol value of a loaded program.
int adsp_sym(const dspasm_program_t& p, const char* name);

// Data memory as the program sees it (internal RAM or the board's).
uint16_t adsp_dm(uint16_t addr);

// Name of the core function that the group table picks for an instruction
// word, or `none` when no group covers it.
const char* adsp_group_function(uint32_t word, const char* none);
