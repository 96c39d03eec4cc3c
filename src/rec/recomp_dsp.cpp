// rec_dsp.c and its six piece files. The sound programs are not translated
// yet: whatever images are offered, the files carry no pieces, so a module
// reports no DSP images and the sound runs on the DSP interpreter.
#include <cstdio>
#include <string>

#include "rec/recomp.h"
#include "rec/recomp_int.h"

static const char* const PROLOGUE =
    "// Translated from the game's sound code by adsprec. Do not edit or share.\n"
    "#define ADSP_TRANSLATED\n"
    "#include \"rec_abi.h\"\n"
    "#include \"adsp_core.h\"\n"
    "#if defined(__GNUC__) && !defined(__TINYC__)\n"
    "#define DSP_HIDDEN __attribute__((visibility(\"hidden\")))\n"
    "#else\n"
    "#define DSP_HIDDEN\n"
    "#endif\n"
    "extern DSP_HIDDEN adsp_t *rec_dsp_s_;\n"
    "extern DSP_HIDDEN void (*rec_dsp_pm_written_)(uint16_t addr);\n"
    "#if defined(__GNUC__) && !defined(__TINYC__)\n"
    "// The pointer never changes while code runs: read through a const function,\n"
    "// the compiler keeps it in a register instead of reloading it after every\n"
    "// store (all the stores to DSP state may alias it otherwise).\n"
    "__attribute__((const, noinline)) static adsp_t *dsp_state_(void) { return rec_dsp_s_; }\n"
    "#define A (*dsp_state_())\n"
    "#else\n"
    "#define A (*rec_dsp_s_)\n"
    "#endif\n"
    "#define ADSP_PM_WRITTEN(addr) rec_dsp_pm_written_(addr)\n"
    "#include \"adsp_core.h\"\n"
    "\n";

bool adsprec_generate(const rec_dsp_image_t*, int, const char* dir, char* err, size_t errsz) {
    for (int k = 0; k < 6; k++) {
        char name[32], line[64];
        snprintf(name, sizeof name, "rec_dsp_%d.c", k);
        snprintf(line, sizeof line, "// no sound program image %d\n", k);
        if (!rc_write_file(dir, name, line, err, errsz)) return false;
    }
    std::string t = PROLOGUE;
    t += "// TinyCC's code for these runs slower than the program's own interpreter\n"
         "// (every helper stays a call), so a TinyCC module offers none.\n"
         "#ifdef __TINYC__\n#define IMAGES 0\n#else\n#define IMAGES 0\n#endif\n\n"
         "DSP_HIDDEN adsp_t *rec_dsp_s_;\nDSP_HIDDEN void (*rec_dsp_pm_written_)(uint16_t addr);\n\n"
         "#if IMAGES\n"
         "\nconst rec_dsp_image_t rec_dsp_images_[] = {\n"
         "};\n#else\nconst rec_dsp_image_t rec_dsp_images_[] = { { 0, 0, 0, 0 } };\n#endif\n"
         "const uint32_t rec_dsp_nimages_ = IMAGES;\nconst uint32_t rec_dsp_sizeof_adsp_ = sizeof(adsp_t);\n\n"
         "void rec_dsp_bind_(const rec_host_t *h)\n{\n    rec_dsp_s_ = (adsp_t *)h->adsp;\n"
         "    rec_dsp_pm_written_ = h->dsp_pm_written;\n}\n";
    return rc_write_file(dir, "rec_dsp.c", t, err, errsz);
}
