#pragma once
// Sound ROM sets for the DCS board tests: DSP programs assembled at test
// time and stored as boot pages the way the board loads them, written under
// the game profile's ROM names and booted with sound_init.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/dcs.h"
#include "dspasm.h"

constexpr uint32_t DCS_ROM_BYTES = 0x80000;

struct dcs_roms_t {
    std::vector<uint8_t> rom[8];  // ROM i holds ROM words 0x100000 * i onward, one byte each
    dcs_roms_t();
};

// Assembles a program (failing the test on errors).
dspasm_program_t dcs_assemble(const std::string& source);
std::string dcs_source(const char* relative);  // a file of the repository
// Stores the program as a boot page at byte `at` of ROM 0: three bytes a
// word, high first; the fourth byte of the first group is the length n of
// (n + 1) x 8 words. Returns the word count stored.
uint32_t dcs_put_boot(dcs_roms_t& roms, uint32_t at, const dspasm_program_t& prog);
// Writes the set (a null ROM vector = file left out) into a fresh scratch
// directory and runs sound_init on it; returns what sound_init returned.
bool dcs_boot(const dcs_roms_t& roms, sound_rom_faults_t* faults = nullptr);
std::string dcs_dir();  // where dcs_boot writes the set (no trailing '/')
int dcs_sym(const dspasm_program_t& p, const char* name);
