#pragma once
// Translated sound code in tests: the sound-code translator's files for a
// set of program images, compiled the way the build driver compiles them
// and loaded, bound to the program's own DSP record.
#include <string>
#include <vector>

#include "rec/rec_abi.h"

struct dsp_module_t {
    std::vector<rec_dsp_image_t> images;  // as the module reports them
    uint32_t sizeof_adsp = 0;
    std::string dir;                      // the generated sources
};

// Translates the images into a fresh directory, compiles rec_dsp.c and the
// six piece files with `compiler` ("cc" or "tcc"), links and loads them.
// False with the reason (the compiler's output included).
bool rd_build(const rec_dsp_image_t* images, int count, const std::string& compiler, dsp_module_t* out,
              std::string* err);
