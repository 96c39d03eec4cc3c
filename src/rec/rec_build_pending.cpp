// The translators and the adoption of loaded modules are not part of this
// build yet: a build stops after the capture with this reason, and a loaded
// module is refused, so the game runs on the interpreter.
#include <stdio.h>

#include "rec/rec.h"
#include "rec/rec_build.h"

bool rec_build_generate(const uint8_t*, const uint8_t*, const rec_dsp_image_t*, int, const char*, rec_build_gen_t*,
                        char* err, size_t errsz) {
    snprintf(err, errsz, "the game-code translator is not part of this build yet");
    return false;
}

bool rec_use_module(rec_module_init_fn) { return false; }
