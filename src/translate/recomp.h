#pragma once
// The game-code translator: finds the game's MIPS code in snapshots of RAM0
// and RAM2 and writes it out as C functions (rec_000.c onward and rec_tab.c)
// that compile against rec_gen.h into a loadable module.
#include <cstddef>
#include <cstdint>

#include "rec/rec_abi.h"

constexpr uint32_t RECOMP_BASE = 0x88000000u;  // translated range: RAM2 through KSEG0

struct recomp_result_t {
    int nfuncs;
    int nlabels;
    int nfiles;          // game-code files rec_000.c ...
    uint32_t code_end;   // E: 4 past the last reached word
    uint64_t image_hash;
};

// Writes the game-code files and rec_tab.c into dir; false with "cannot
// write <path>: <reason>" when a file could not be written. ram0 holds RAM0_SIZE
// bytes, ram2 RAM2_SIZE.
bool recomp_generate(const uint8_t* ram0, const uint8_t* ram2, const char* dir, recomp_result_t* result,
                     char* err, size_t errsz);

// Writes rec_dsp.c and the six piece files rec_dsp_0.c .. rec_dsp_5.c: the
// images cut into pieces of at most 128 words (64 pieces at most), piece n
// in file n % 6. A TinyCC build of them offers no pieces.
bool adsprec_generate(const rec_dsp_image_t* images, int count, const char* dir, char* err, size_t errsz);

// 64-bit FNV-1a over the image words, each low byte first.
uint64_t recomp_image_hash(const uint32_t* words, size_t n);
