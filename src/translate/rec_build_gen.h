#pragma once
// The translators' part of a module build, called by the build driver.
#include <cstddef>
#include <cstdint>

#include "rec/rec_abi.h"

// What the translators report about the files they wrote.
struct rec_build_gen_t {
    int nfiles;           // game-code files rec_000.c onward
    uint64_t image_hash;  // of the translated code image
};
// The translators' part of a build: every game-code and sound-code source
// and the three header texts, written into dir.
bool rec_build_generate(const uint8_t* ram0, const uint8_t* ram2, const rec_dsp_image_t* images, int nimages,
                        const char* dir, rec_build_gen_t* out, char* err, size_t errsz);
