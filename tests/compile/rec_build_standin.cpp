/*
 * Defines rec_build_generate for the build-driver tests without translating anything: each call
 * counts itself in standin, copies the RAM2 it is given, and writes C sources into dir that build
 * into a module exporting rec_module_init. The fields of standin choose how many game-code files
 * are written, which hashes and game the module reports, and whether the call fails before writing
 * anything.
 */
#include "compile/rec_build_standin.h"

#include <stdio.h>
#include <string.h>

#include "board/game.h"
#include "compile/rec_build.h"
#include "rec/rec.h"
#include "translate/rec_build_gen.h"
#include "support/test_util.h"

standin_t standin;

// False when the file cannot be opened or when closing it reports an error, so failed writes are
// caught too.
static bool put(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fputs(text.c_str(), f);
    return fclose(f) == 0;
}

bool rec_build_generate(const uint8_t*, const uint8_t* ram2, const rec_dsp_image_t*, int, const char* dir,
                        rec_build_gen_t* out, char* err, size_t errsz) {
    standin.generated++;
    // Copied before the fail check, so a failing call still records the RAM2 it was given.
    standin.ram2.assign(ram2, ram2 + RAM2_SIZE);
    std::string d = dir;
    if (standin.fail) {
        snprintf(err, errsz, "cannot write %s/rec_000.c", dir);
        return false;
    }
    // ok gathers every result with &=, so each file is still tried after one fails, and one
    // message covers them all.
    bool ok = put(d + "/rec_abi.h", test_util::read_file(FW_SOURCE_DIR "/src/rec/rec_abi.h"));
    std::string decls;
    for (int i = 0; i < standin.nfiles; i++) {
        char name[64], fn[64];
        snprintf(name, sizeof name, "/rec_%03d.c", i);
        snprintf(fn, sizeof fn, "rec_fn_%d", i);
        // A 64-bit conversion TinyCC implements in its runtime helpers.
        ok &= put(d + name, std::string("#include \"rec_abi.h\"\nvoid ") + fn + "(rec_ctx_t* ctx) { (void)ctx; }\n" +
                                 "double " + fn + "_d(uint64_t x) { return (double)x; }\n");
        decls += std::string("void ") + fn + "(rec_ctx_t* ctx);\n";
    }
    char tab[2048];
    // mod reports module_hash and game from standin, letting tests provoke a hash mismatch or a
    // module for another game; rec_module_init returns null when the host's ABI version or struct
    // sizes differ.
    snprintf(tab, sizeof tab,
             "#include \"rec_abi.h\"\n%s"
             "static const uint32_t image[2] = {0x00000000u, 0x03e00008u};\n"
             "static const rec_func_t funcs[1] = {{rec_fn_0, 0x88000000u, 0x88000008u}};\n"
             "static const rec_label_t labels[1] = {{0x88000000u, 0}};\n"
             "static const rec_module_t mod = {REC_ABI_VERSION, sizeof(cpu_t), sizeof(tlbc_t), sizeof(rec_ctx_t), funcs, labels, 1, 1,\n"
             "    0x88000000u, 2, image, 0x%016llxull, \"%s\", 0, 0, 0};\n"
             "REC_EXPORT const rec_module_t* rec_module_init(const rec_host_t* host) {\n"
             "    if (host->abi != REC_ABI_VERSION || host->sizeof_cpu != sizeof(cpu_t) ||\n"
             "        host->sizeof_tlbc != sizeof(tlbc_t) || host->sizeof_ctx != sizeof(rec_ctx_t)) return 0;\n"
             "    return &mod;\n}\n",
             decls.c_str(), (unsigned long long)standin.module_hash, standin.game);
    ok &= put(d + "/rec_tab.c", tab);
    ok &= put(d + "/rec_dsp.c", "typedef int rec_dsp_none_;\n");
    // rec_tab.c, rec_dsp.c and these six files make the eight sources beyond nfiles that the tests
    // count as nfiles + 8.
    for (int i = 0; i < 6; i++) ok &= put(d + "/rec_dsp_" + std::to_string(i) + ".c", "typedef int rec_dsp_none_;\n");
    if (!ok) {
        snprintf(err, errsz, "cannot write %s", dir);
        return false;
    }
    out->nfiles = standin.nfiles;
    out->image_hash = standin.image_hash;
    return true;
}
