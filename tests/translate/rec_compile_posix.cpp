// The host's compilers, started through a shell with their output in the
// build log, and the module loaded as a shared library.
#include <cstdlib>

#include "platform/platform.h"
#include "translate/rec_compile.h"
#include "support/test_util.h"

void* rc_build(const rc_module_t& m, const char* symbol, std::string* err) {
    std::string log = m.dir + "/build.log";
    for (const std::string& cmd : m.commands) {
        if (system(("(" + cmd + ") >>" + log + " 2>&1").c_str()) != 0) {
            *err = "failed: " + cmd + "\n" + test_util::read_file(log);
            return nullptr;
        }
    }
    char e[512];
    void* lib = plat_lib_open(m.lib.c_str(), e, sizeof e);
    if (!lib) {
        *err = e;
        return nullptr;
    }
    void* sym = plat_lib_sym(lib, symbol);
    if (!sym) *err = std::string("no ") + symbol + " in " + m.lib;
    return sym;
}
