#pragma once
// A small assembler for ADSP-2105 programs in the syntax of the chip
// family's manual ("AX0 = DM(I0, M1);", "MR = MR + MX0 * MY0 (SS);",
// "DO loop UNTIL CE;"), one 24-bit word per instruction.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct dspasm_word_t {
    uint16_t addr;
    uint32_t value;
};

struct dspasm_program_t {
    std::vector<dspasm_word_t> pm;  // program memory words in source order
    std::vector<dspasm_word_t> dm;  // initialised data memory (.var)
    std::map<std::string, int32_t> symbols;  // labels, constants, variables
};

// Assembles source text; name is used in error messages ("name:line: ...").
bool dspasm_assemble(const std::string& source, const char* name, dspasm_program_t* out,
                     char* err, size_t errlen);

// Packs a program as a boot page of the DCS sound board's ROMs: word k in
// bytes 4k..4k+2 (high first), the first group's fourth byte holding n for a
// length of (n + 1) x 8 words. Only words of internal program RAM (below
// 0x400) can be booted, and data memory is not loaded.
bool dspasm_boot_page(const dspasm_program_t& prog, std::vector<uint8_t>* out, char* err, size_t errlen);
