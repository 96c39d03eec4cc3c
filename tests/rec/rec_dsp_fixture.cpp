/*
 * Builds a loadable DSP translation module for the tests from given images. The generator writes C
 * sources and headers into a fresh directory, and a shim that exports rd_images is added. The
 * whole is compiled either by TinyCC in one step or by another compiler two files at a time. The
 * result is opened with dlopen, rd_images binds a host record pointing at the ADSP core, and the
 * returned table is copied into out. Each build gets its own directory under a per-process root,
 * which is removed when the process exits.
 */
#include "rec/rec_dsp_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "devices/adsp.h"
#include "rec/rec_headers.h"
#include "rec/recomp.h"
#include "support/test_util.h"

namespace {

// The module keeps its table hidden (rec_module_init reports it); this
// file, compiled into the test's module, hands it out instead.
const char* const SHIM =
    "#include \"rec_abi.h\"\n"
    "extern const rec_dsp_image_t rec_dsp_images_[];\n"
    "extern const uint32_t rec_dsp_nimages_;\n"
    "extern const uint32_t rec_dsp_sizeof_adsp_;\n"
    "void rec_dsp_bind_(const rec_host_t *h);\n"
    "__attribute__((visibility(\"default\"))) const rec_dsp_image_t *rd_images(const rec_host_t *h,\n"
    "    uint32_t *n, uint32_t *size)\n"
    "{\n    rec_dsp_bind_(h);\n    *n = rec_dsp_nimages_;\n    *size = rec_dsp_sizeof_adsp_;\n"
    "    return rec_dsp_images_;\n}\n";

// The process id keeps concurrent test processes out of each other's modules.
std::string modules_root() { return std::string(FW_BINARY_DIR) + "/rec_dsp_modules/" + std::to_string(getpid()); }

void remove_modules() { system(("rm -rf " + modules_root()).c_str()); }

// A fresh directory per build: dlopen would hand back an earlier module
// loaded from the same path.
std::string fresh_dir() {
    static int n = 0;
    // The cleanup is registered once, on the first build.
    if (n == 0) atexit(remove_modules);
    std::string d = modules_root() + "/" + std::to_string(n++);
    system(("rm -rf " + d + " && mkdir -p " + d).c_str());
    return d;
}

}  // namespace

bool rd_build(const rec_dsp_image_t* images, int count, const std::string& compiler, dsp_module_t* out,
              std::string* err) {
    std::string dir = fresh_dir(), log = dir + "/build.log";
    char e[512] = "";
    if (!adsprec_generate(images, count, dir.c_str(), e, sizeof e) || !rec_headers_write(dir.c_str(), e, sizeof e)) {
        *err = e;
        return false;
    }
    test_util::write_file(dir + "/shim.c", SHIM);
    std::string srcs = dir + "/shim.c " + dir + "/rec_dsp.c";
    // Besides the shim, the sources are rec_dsp.c and the six parts rec_dsp_0.c to rec_dsp_5.c.
    for (int k = 0; k < 6; k++) srcs += " " + dir + "/rec_dsp_" + std::to_string(k) + ".c";
    std::string so = dir + "/rec-dsp.so", cmd;
    if (compiler == "tcc") {
        cmd = "tcc -DREC_MODULE -nostdlib -shared -w -I " + dir + " -o " + so + " " + srcs;
    } else {
        // The build driver's flags, two compilers at a time as on the
        // test machines.
        cmd = "printf '%s\\n' " + srcs + " | xargs -P 2 -I{} " + compiler +
              " -O1 -fPIC -fvisibility=hidden -fno-stack-protector -DREC_MODULE -w -I " + dir +
              " -c {} -o {}.o && " + compiler + " -shared -o " + so;
        // Each object name is its source path plus .o, as the xargs step named it.
        for (const char* f : {"/shim.c", "/rec_dsp.c"}) cmd += " " + dir + f + ".o";
        for (int k = 0; k < 6; k++) cmd += " " + dir + "/rec_dsp_" + std::to_string(k) + ".c.o";
    }
    // The output of every command goes to build.log; a failing build puts the command and that log
    // into err.
    if (system(("(" + cmd + ") >" + log + " 2>&1").c_str()) != 0) {
        *err = "failed: " + cmd + "\n" + test_util::read_file(log);
        return false;
    }
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at a
    // later call.
    void* lib = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        *err = dlerror();
        return false;
    }
    auto get = (const rec_dsp_image_t* (*)(const rec_host_t*, uint32_t*, uint32_t*))dlsym(lib, "rd_images");
    if (!get) {
        *err = "no rd_images in " + so;
        return false;
    }
    // Only the ADSP fields are set; the rest of the host record stays zero.
    rec_host_t host = {};
    host.adsp = adsp_core();
    host.sizeof_adsp = (uint32_t)adsp_core_size();
    host.dsp_pm_written = adsp_pm_changed;
    uint32_t n = 0;
    const rec_dsp_image_t* table = get(&host, &n, &out->sizeof_adsp);
    out->images.assign(table, table + n);
    out->dir = dir;
    return true;
}
