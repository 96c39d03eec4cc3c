// TinyCC, the one compiler a Windows program has under Wine, as the program
// uses it: the library linked in, compiling in memory with its runtime
// archive after the sources.
#include <libtcc.h>

#include "translate/rec_compile.h"

namespace {

void collect(void* out, const char* msg) { *(std::string*)out += std::string(msg) + "\n"; }

}  // namespace

void* rc_build(const rc_module_t& m, const char* symbol, std::string* err) {
    if (m.compiler != "tcc") {
        *err = m.compiler + " cannot be started under Wine";
        return nullptr;
    }
    TCCState* s = tcc_new();
    if (!s) {
        *err = "TinyCC failed to start";
        return nullptr;
    }
    std::string msgs;
    tcc_set_error_func(s, &msgs, collect);
    tcc_set_lib_path(s, FW_TCC_DIR);
    tcc_set_options(s, "-w -nostdlib");
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    tcc_add_include_path(s, m.dir.c_str());
    tcc_define_symbol(s, "REC_MODULE", "1");
    bool ok = true;
    for (const std::string& src : m.srcs) ok = ok && tcc_add_file(s, src.c_str()) == 0;
    ok = ok && tcc_add_file(s, FW_TCC_DIR "/libtcc1.a") == 0 && tcc_relocate(s, TCC_RELOCATE_AUTO) >= 0;
    void* sym = ok ? tcc_get_symbol(s, symbol) : nullptr;
    if (!sym) {
        *err = ok ? std::string("no ") + symbol : "TinyCC failed:\n" + msgs;
        tcc_delete(s);
    }
    return sym;  // the state holding the code is kept while the test runs
}
